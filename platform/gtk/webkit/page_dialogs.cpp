#include "platform/gtk/webkit/page_dialogs.h"

#include <webkit/webkit.h>

#include <string_view>
#include <utility>
#include <vector>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/two_languages.h"

namespace torvel::platform::gtk {

namespace {

// Dialogs that come this soon after the last one's answer are in a row; from the third in a
// row the dialog offers to stop the page's dialogs. Generous: a page that means no harm and
// asks three times meanwhile only sees one button more.
constexpr gint64 inARowMicroseconds = 10 * G_USEC_PER_SEC;
constexpr unsigned offerStopFrom = 3;
// The engine's own words for its file chooser's title, in the desktop's language as the rest
// of the chooser is.
constexpr const char* engineTextDomain = "WebKitGTK-6.0";

PageDialogs* self(gpointer data) {
  return static_cast<PageDialogs*>(data);
}

GtkWidget* line(const char* cssClass, PangoEllipsizeMode ellipsize) {
  GtkWidget* label = gtk_label_new(nullptr);
  gtk_widget_add_css_class(label, cssClass);
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  gtk_label_set_ellipsize(GTK_LABEL(label), ellipsize);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  return label;
}

GtkWidget* button(GtkWidget* row, const char* words) {
  GtkWidget* b = gtk_button_new_with_label(words);
  gtk_box_append(GTK_BOX(row), b);
  return b;
}

}  // namespace

PageDialogs::PageDialogs(ServiceWindow& window) : WindowPart(window) {
  WebKitWebView* view = window.webView();
  // As the program's frozen-page notice looks, in a card over the middle of the page: the bar
  // above another site's page stays free, its button the viewer's way out.
  card = gtk_box_new(GTK_ORIENTATION_VERTICAL, 4);
  gtk_widget_add_css_class(card, "torvel-frozen");
  gtk_widget_add_css_class(card, "torvel-page-dialog");
  gtk_widget_set_halign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(card, GTK_ALIGN_CENTER);
  gtk_widget_set_size_request(card, 420, -1);
  // Russian first and English after it, laid out left to right whatever the desktop's language.
  gtk_widget_set_direction(card, GTK_TEXT_DIR_LTR);
  title = line("title", PANGO_ELLIPSIZE_END);
  gtk_box_append(GTK_BOX(card), title);
  // Whose page asks: the page's address, which a page cannot word for itself. A long one keeps
  // its ends, the scheme and host at the start. About a form, where it would go.
  address = line("address", PANGO_ELLIPSIZE_MIDDLE);
  gtk_box_append(GTK_BOX(card), address);
  message = line("message", PANGO_ELLIPSIZE_NONE);
  gtk_label_set_wrap(GTK_LABEL(message), TRUE);
  gtk_label_set_wrap_mode(GTK_LABEL(message), PANGO_WRAP_WORD_CHAR);
  gtk_label_set_lines(GTK_LABEL(message), 12);
  gtk_label_set_ellipsize(GTK_LABEL(message), PANGO_ELLIPSIZE_END);
  gtk_box_append(GTK_BOX(card), message);
  entry = gtk_entry_new();
  gtk_box_append(GTK_BOX(card), entry);
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 12);
  gtk_widget_set_halign(buttons, GTK_ALIGN_END);
  gtk_widget_set_margin_top(buttons, 8);
  stopButton = button(
      buttons, oneLine({"Запретить этой странице диалоги", "Stop this page's dialogs"}).c_str());
  gtk_widget_add_css_class(stopButton, "stop");
  cancelButton = button(buttons, "");
  okButton = button(buttons, "");
  gtk_box_append(GTK_BOX(card), buttons);
  wordCard(false);
  signals.connect(stopButton, "clicked",
                  G_CALLBACK(+[](GtkButton*, gpointer data) { self(data)->stopPage(); }), this);
  signals.connect(cancelButton, "clicked",
                  G_CALLBACK(+[](GtkButton*, gpointer data) { self(data)->answer(false); }), this);
  signals.connect(okButton, "clicked",
                  G_CALLBACK(+[](GtkButton*, gpointer data) { self(data)->answer(true); }), this);
  signals.connect(entry, "activate",
                  G_CALLBACK(+[](GtkEntry*, gpointer data) { self(data)->answer(true); }), this);
  // Escape answers as Cancel does, as in a browser's dialog.
  GtkEventController* keys = gtk_event_controller_key_new();
  signals.connect(keys, "key-pressed",
                  G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType,
                                 gpointer data) -> gboolean {
                    if (key != GDK_KEY_Escape) {
                      return FALSE;
                    }
                    self(data)->answer(false);
                    return TRUE;
                  }),
                  this);
  gtk_widget_add_controller(card, keys);
  gtk_widget_set_visible(card, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(gtk_window_get_child(window.windowUntilDestroyed())), card);
  g_object_add_weak_pointer(G_OBJECT(card), reinterpret_cast<gpointer*>(&card));

  signals.connect(view, "script-dialog",
                  G_CALLBACK(+[](WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
                    return static_cast<gboolean>(self(data)->onScriptDialog(dialog));
                  }),
                  this);
  // A video service's window has nothing to print, and the toolkit's print dialog is a window
  // of its own that a page could open again and again, without a click.
  signals.connect(view, "print",
                  G_CALLBACK(+[](WebKitWebView*, WebKitPrintOperation*, gpointer data) -> gboolean {
                    if (!std::exchange(self(data)->printingSaid, true)) {
                      report("a page asked to print; the service window does not print");
                    }
                    return TRUE;
                  }),
                  this);
  signals.connect(
      view, "run-file-chooser",
      G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer data) -> gboolean {
        return self(data)->onFileChooser(request);
      }),
      this);
  signals.connect(view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    if (event == WEBKIT_LOAD_COMMITTED) {
                      self(data)->onPageShown();
                    } else if (event == WEBKIT_LOAD_FINISHED) {
                      // Whatever the engine reports of a page it brings back from its cache
                      // of recent pages, the viewer has arrived.
                      self(data)->arrived();
                    }
                  }),
                  this);
  // After the page's recovery, which loads the page again: the viewer's way out comes last.
  signals.connect(view, "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    self(data)->onPageGone();
                  }),
                  this);
  // Closing, the window hides first: its page's dialogs go with it, answered, so that the page
  // saves what it stored meanwhile.
  signals.connect(window.windowUntilDestroyed(), "notify::visible",
                  G_CALLBACK(+[](GObject* w, GParamSpec*, gpointer data) {
                    if (!gtk_widget_get_visible(GTK_WIDGET(w))) {
                      self(data)->onWindowHidden();
                    }
                  }),
                  this);
}

PageDialogs::~PageDialogs() {
  onWindowHidden();
  if (card) {
    g_object_remove_weak_pointer(G_OBJECT(card), reinterpret_cast<gpointer*>(&card));
  }
}

void PageDialogs::wordCard(bool aboutForm) {
  const auto words = [aboutForm](TwoLanguages dialog, TwoLanguages form) {
    return oneLine(aboutForm ? form : dialog);
  };
  gtk_label_set_text(GTK_LABEL(title), words({"Страница спрашивает", "The page asks"},
                                             {"Форма будет отправлена без защиты",
                                              "This form would be sent unprotected"})
                                           .c_str());
  gtk_button_set_label(GTK_BUTTON(cancelButton),
                       words({"Отмена", "Cancel"}, {"Не отправлять", "Don't send"}).c_str());
  gtk_button_set_label(GTK_BUTTON(okButton),
                       words({"ОК", "OK"}, {"Отправить всё равно", "Send anyway"}).c_str());
  // The safe answer is the one to take: for a page's dialog its OK, about a form not sending.
  gtk_widget_remove_css_class(aboutForm ? okButton : cancelButton, "suggested");
  gtk_widget_add_css_class(aboutForm ? cancelButton : okButton, "suggested");
}

void PageDialogs::askBeforeSendingInTheClear(WebKitPolicyDecision* decision,
                                             const std::string& target,
                                             std::function<void(WebKitPolicyDecision*)> send) {
  // A page's dialog would have kept its process from sending anything: none is open. An earlier
  // form's question is answered as unsent, as a new dialog answers the old.
  answer(false);
  if (stopped || leaving || !window.windowWhileOpen() || !card) {
    webkit_policy_decision_ignore(decision);
    return;
  }
  heldForm = WEBKIT_POLICY_DECISION(g_object_ref(decision));
  sendForm = std::move(send);
  wordCard(true);
  gtk_label_set_text(GTK_LABEL(address), target.c_str());
  gtk_label_set_text(GTK_LABEL(message),
                     "Страница открыта по защищённому соединению, но то, что вы в ней ввели, "
                     "уйдёт по незащищённому, и его смогут прочесть по дороге.\nThe page came "
                     "over a secure connection, but what you entered in it would be sent over "
                     "one that is not, where others could read it.");
  gtk_widget_set_visible(entry, FALSE);
  gtk_widget_set_visible(cancelButton, TRUE);
  gtk_widget_set_visible(stopButton, FALSE);
  gtk_widget_set_visible(card, TRUE);
  gtk_widget_grab_focus(cancelButton);
}

void PageDialogs::leave(std::function<void()> go) {
  leaving = std::move(go);
  endingProcess = false;
  answer(false);
  leaving();
}

bool PageDialogs::onScriptDialog(WebKitScriptDialog* dialog) {
  // Left unanswered, each kind answers as if cancelled: alert nothing, confirm false, prompt
  // null. A page about to be left is the viewer's no longer: "leave" for its before-unload
  // question too.
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
    return TRUE;
  }
  if (leaving) {
    if (!std::exchange(endingProcess, true)) {
      report("a page kept showing dialogs as the viewer left it; its process was ended");
      if (WebKitWebView* view = window.webView()) {
        webkit_web_view_terminate_web_process(view);
      }
    }
    return TRUE;
  }
  if (stopped || !window.windowWhileOpen() || !card) {
    return TRUE;
  }
  // One at a time: a page has one, but a new one answers the old.
  answer(false);
  const gint64 now = g_get_monotonic_time();
  inARow = lastAnswered && now - lastAnswered < inARowMicroseconds ? inARow + 1 : 1;
  show(dialog);
  return TRUE;
}

void PageDialogs::show(WebKitScriptDialog* dialog) {
  open = webkit_script_dialog_ref(dialog);
  wordCard(false);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  WebKitWebView* view = window.webView();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  gtk_label_set_text(GTK_LABEL(address), uri ? uri : "");
  gtk_label_set_text(GTK_LABEL(message), webkit_script_dialog_get_message(dialog));
  const bool prompt = type == WEBKIT_SCRIPT_DIALOG_PROMPT;
  gtk_widget_set_visible(entry, prompt);
  if (prompt) {
    const char* text = webkit_script_dialog_prompt_get_default_text(dialog);
    gtk_editable_set_text(GTK_EDITABLE(entry), text ? text : "");
  }
  gtk_widget_set_visible(cancelButton, type != WEBKIT_SCRIPT_DIALOG_ALERT);
  gtk_widget_set_visible(stopButton, inARow >= offerStopFrom);
  gtk_widget_set_visible(card, TRUE);
  gtk_widget_grab_focus(prompt ? entry : okButton);
}

void PageDialogs::answer(bool ok) {
  answerForm(ok);
  WebKitScriptDialog* dialog = std::exchange(open, nullptr);
  if (!dialog) {
    return;
  }
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  if (type == WEBKIT_SCRIPT_DIALOG_CONFIRM) {
    webkit_script_dialog_confirm_set_confirmed(dialog, ok);
  } else if (type == WEBKIT_SCRIPT_DIALOG_PROMPT && ok) {
    webkit_script_dialog_prompt_set_text(dialog, gtk_editable_get_text(GTK_EDITABLE(entry)));
  }
  lastAnswered = g_get_monotonic_time();
  hideCard();
  webkit_script_dialog_close(dialog);
  webkit_script_dialog_unref(dialog);
}

void PageDialogs::hideCard() {
  if (card && gtk_widget_get_visible(card)) {
    gtk_widget_set_visible(card, FALSE);
    gtk_editable_set_text(GTK_EDITABLE(entry), "");
    if (WebKitWebView* view = window.webView()) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  }
}

void PageDialogs::answerForm(bool send) {
  WebKitPolicyDecision* decision = std::exchange(heldForm, nullptr);
  if (!decision) {
    return;
  }
  auto go = std::exchange(sendForm, nullptr);
  hideCard();
  if (send && go) {
    go(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  g_object_unref(decision);
}

void PageDialogs::stopPage() {
  stopped = true;
  answer(false);
}

void PageDialogs::onPageShown() {
  // A new page, or the same one loaded again, starts afresh.
  leaving = nullptr;
  endingProcess = false;
  stopped = false;
  inARow = 0;
  lastAnswered = 0;
}

void PageDialogs::onPageGone() {
  answer(false);
  closeFileChooser();
  if (endingProcess && leaving) {
    endingProcess = false;
    leaving();
  }
}

bool PageDialogs::onFileChooser(WebKitFileChooserRequest* request) {
  closeFileChooser();
  GtkWindow* parent = window.windowWhileOpen();
  if (!parent) {
    webkit_file_chooser_request_cancel(request);
    return TRUE;
  }
  const bool multiple = webkit_file_chooser_request_get_select_multiple(request);
  // GTK 4.8 has no GtkFileDialog (4.10); its successor leaves this one working.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  GtkFileChooserNative* native = gtk_file_chooser_native_new(
      g_dgettext(engineTextDomain, multiple ? "Select Files" : "Select File"), parent,
      GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
  // Modal to its window, whose page waits for it: the rest of the program stays the viewer's.
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(native), TRUE);
  gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(native), multiple);
  if (GtkFileFilter* filter = webkit_file_chooser_request_get_mime_types_filter(request)) {
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(native), filter);
    gtk_file_chooser_set_filter(GTK_FILE_CHOOSER(native), filter);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  chooser = G_OBJECT(native);
  chooserRequest = WEBKIT_FILE_CHOOSER_REQUEST(g_object_ref(request));
  g_signal_connect(
      native, "response", G_CALLBACK(+[](GtkNativeDialog* dialog, int response, gpointer data) {
        PageDialogs* dialogs = self(data);
        std::vector<std::string> paths;
        if (response == GTK_RESPONSE_ACCEPT) {
          G_GNUC_BEGIN_IGNORE_DEPRECATIONS
          GListModel* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
          G_GNUC_END_IGNORE_DEPRECATIONS
          for (guint i = 0, count = g_list_model_get_n_items(files); i < count; ++i) {
            auto* file = G_FILE(g_list_model_get_item(files, i));
            if (char* path = g_file_get_path(file)) {
              paths.emplace_back(path);
              g_free(path);
            }
            g_object_unref(file);
          }
          g_object_unref(files);
        }
        if (!paths.empty() && dialogs->chooserRequest) {
          std::vector<const char*> names;
          for (const auto& path : paths) {
            names.push_back(path.c_str());
          }
          names.push_back(nullptr);
          webkit_file_chooser_request_select_files(dialogs->chooserRequest, names.data());
          g_clear_object(&dialogs->chooserRequest);
        }
        dialogs->closeFileChooser();
      }),
      this);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(native));
  return TRUE;
}

void PageDialogs::closeFileChooser() {
  if (GObject* native = std::exchange(chooser, nullptr)) {
    g_signal_handlers_disconnect_by_data(native, this);
    gtk_native_dialog_destroy(GTK_NATIVE_DIALOG(native));
    g_object_unref(native);
  }
  if (WebKitFileChooserRequest* request = std::exchange(chooserRequest, nullptr)) {
    webkit_file_chooser_request_cancel(request);
    g_object_unref(request);
  }
}

void PageDialogs::onWindowHidden() {
  answer(false);
  closeFileChooser();
}

}  // namespace torvel::platform::gtk
