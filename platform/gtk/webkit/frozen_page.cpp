#include "platform/gtk/webkit/frozen_page.h"

#include <webkit/webkit.h>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/two_languages.h"

namespace torvel::platform::gtk {

namespace {

// How long a page may go without answering before the window says so: long enough for a
// page that is only busy (a large script, a slow machine) to get over it unseen.
constexpr guint patienceMs = 10000;

FrozenPage* self(gpointer data) {
  return static_cast<FrozenPage*>(data);
}

GtkWidget* text(const char* words, const char* cssClass) {
  GtkWidget* label = gtk_label_new(words);
  gtk_widget_add_css_class(label, cssClass);
  gtk_label_set_wrap(GTK_LABEL(label), TRUE);
  gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
  gtk_label_set_max_width_chars(GTK_LABEL(label), 60);
  return label;
}

}  // namespace

FrozenPage::FrozenPage(ServiceWindow& window) : WindowPart(window) {
  notice = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_add_css_class(notice, "torvel-frozen");
  gtk_widget_set_halign(notice, GTK_ALIGN_FILL);
  gtk_widget_set_valign(notice, GTK_ALIGN_FILL);
  GtkWidget* words = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
  gtk_widget_set_halign(words, GTK_ALIGN_CENTER);
  gtk_widget_set_valign(words, GTK_ALIGN_CENTER);
  gtk_widget_set_vexpand(words, TRUE);
  // Russian first and English after it (two_languages.h).
  gtk_widget_set_direction(words, GTK_TEXT_DIR_LTR);
  const TwoLanguages title{"Страница не отвечает", "The page is not responding"};
  const TwoLanguages body{"Можно подождать, пока она справится, или перезагрузить её.",
                          "You can wait for it, or reload it."};
  gtk_box_append(GTK_BOX(words), text(title.russian, "title"));
  GtkWidget* subtitle = text(title.english, "subtitle");
  gtk_widget_add_css_class(subtitle, englishClass);
  gtk_box_append(GTK_BOX(words), subtitle);
  gtk_box_append(GTK_BOX(words), text(body.russian, "russian"));
  gtk_box_append(GTK_BOX(words), text(body.english, englishClass));
  GtkWidget* buttons = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
  gtk_widget_set_halign(buttons, GTK_ALIGN_CENTER);
  gtk_widget_set_margin_top(buttons, 24);
  GtkWidget* waitButton = gtk_button_new_with_label(oneLine({"Подождать", "Wait"}).c_str());
  reloadButton = gtk_button_new_with_label(oneLine({"Перезагрузить", "Reload"}).c_str());
  gtk_widget_add_css_class(reloadButton, "suggested");
  gtk_box_append(GTK_BOX(buttons), waitButton);
  gtk_box_append(GTK_BOX(buttons), reloadButton);
  gtk_box_append(GTK_BOX(words), buttons);
  gtk_box_append(GTK_BOX(notice), words);
  gtk_widget_set_visible(notice, FALSE);
  gtk_overlay_add_overlay(GTK_OVERLAY(gtk_window_get_child(window.windowUntilDestroyed())), notice);
  g_object_add_weak_pointer(G_OBJECT(notice), reinterpret_cast<gpointer*>(&notice));
  g_object_add_weak_pointer(G_OBJECT(reloadButton), reinterpret_cast<gpointer*>(&reloadButton));

  signals.connect(waitButton, "clicked",
                  G_CALLBACK(+[](GtkButton*, gpointer data) { self(data)->wait(); }), this);
  signals.connect(reloadButton, "clicked",
                  G_CALLBACK(+[](GtkButton*, gpointer data) { self(data)->reload(); }), this);
  signals.connect(
      window.webView(), "notify::is-web-process-responsive",
      G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) { self(data)->onResponsiveChanged(); }),
      this);
  // A page whose process has gone answers again with the next one.
  signals.connect(window.webView(), "web-process-terminated",
                  G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason, gpointer data) {
                    self(data)->patience.cancel();
                    self(data)->hideNotice();
                  }),
                  this);
}

FrozenPage::~FrozenPage() {
  if (reloadButton) {
    g_object_remove_weak_pointer(G_OBJECT(reloadButton),
                                 reinterpret_cast<gpointer*>(&reloadButton));
  }
  if (notice) {
    g_object_remove_weak_pointer(G_OBJECT(notice), reinterpret_cast<gpointer*>(&notice));
  }
}

bool FrozenPage::frozen() const {
  WebKitWebView* view = window.webView();
  return view && !webkit_web_view_get_is_web_process_responsive(view);
}

void FrozenPage::onResponsiveChanged() {
  if (!frozen()) {
    patience.cancel();
    hideNotice();
  } else if (window.windowWhileOpen() && !patience.pending()) {
    patience.after(patienceMs, [this] { showNotice(); });
  }
}

void FrozenPage::showNotice() {
  if (!notice || !frozen() || !window.windowWhileOpen()) {
    return;
  }
  report("the page has not answered for %u s", patienceMs / 1000);
  gtk_widget_set_visible(notice, TRUE);
  gtk_widget_grab_focus(reloadButton);
}

void FrozenPage::hideNotice() {
  if (notice && gtk_widget_get_visible(notice)) {
    gtk_widget_set_visible(notice, FALSE);
    if (WebKitWebView* view = window.webView()) {
      gtk_widget_grab_focus(GTK_WIDGET(view));
    }
  }
}

void FrozenPage::wait() {
  hideNotice();
  // Asked again if it still does not answer by then.
  if (frozen()) {
    patience.after(patienceMs, [this] { showNotice(); });
  }
}

void FrozenPage::reload() {
  WebKitWebView* view = window.webView();
  if (!view) {
    return;
  }
  // The window's recovery loads the page again once the process has gone, in this window and
  // in every other one the process served; the notice goes with the process.
  webkit_web_view_terminate_web_process(view);
}

}  // namespace torvel::platform::gtk
