#include "platform/gtk/webkit/site_bar.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/two_languages.h"
#include "platform/gtk/webkit/web_policy.h"

namespace torvel::platform::gtk {

namespace {

SiteBar* self(gpointer data) {
  return static_cast<SiteBar*>(data);
}

// Words that give way, down to an ellipsis, when the window is narrow or zoomed in: the site's
// name and the button matter more.
GtkWidget* label(const char* text, const char* cssClass, PangoEllipsizeMode ellipsize) {
  GtkWidget* l = gtk_label_new(text);
  gtk_widget_add_css_class(l, cssClass);
  gtk_label_set_ellipsize(GTK_LABEL(l), ellipsize);
  gtk_label_set_xalign(GTK_LABEL(l), 0.0f);
  return l;
}

// What names the site: its host, or for a document without one, its kind.
std::string siteName(std::string_view address) {
  if (address.substr(0, 5) == "blob:") {
    address.remove_prefix(5);
  }
  if (auto h = hostOf(address)) {
    return *h;
  }
  return std::string(address.substr(0, address.find(':') + 1));
}

}  // namespace

SiteBar::SiteBar(ServiceWindow& window, PageDialogs& dialogs, const ServiceScope& scope)
    : WindowPart(window), dialogs(dialogs), scope(scope) {
  WebKitWebView* view = window.webView();
  bar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 10);
  gtk_widget_add_css_class(bar, "torvel-site-bar");
  // Russian first and English after it, laid out left to right whatever the desktop's language
  // (two_languages.h).
  gtk_widget_set_direction(bar, GTK_TEXT_DIR_LTR);
  // A long name loses its start, never the registrable end that says whose it is.
  host = label("", "host", PANGO_ELLIPSIZE_START);
  security = label("", "security", PANGO_ELLIPSIZE_END);
  back = gtk_button_new_with_label(oneLine({"Вернуться в TORVEL", "Back to TORVEL"}).c_str());
  gtk_widget_set_halign(back, GTK_ALIGN_END);
  gtk_widget_set_hexpand(back, TRUE);
  gtk_box_append(GTK_BOX(bar), label((oneLine({"Другой сайт", "Another site"}) + ":").c_str(),
                                     "note", PANGO_ELLIPSIZE_END));
  gtk_box_append(GTK_BOX(bar), host);
  gtk_box_append(GTK_BOX(bar), security);
  gtk_box_append(GTK_BOX(bar), back);
  gtk_widget_set_visible(bar, FALSE);
  gtk_box_prepend(GTK_BOX(gtk_widget_get_parent(GTK_WIDGET(view))), bar);
  g_object_add_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));

  signals.connect(back, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                    SiteBar* s = self(data);
                    s->dialogs.leave([s] {
                      if (WebKitWebView* v = s->window.webView()) {
                        webkit_web_view_load_uri(v, s->scope.home().c_str());
                      }
                    });
                  }),
                  this);
  signals.connect(view, "load-changed",
                  G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                    if (event == WEBKIT_LOAD_COMMITTED) {
                      self(data)->insecureContent = false;
                    }
                    if (event == WEBKIT_LOAD_COMMITTED || event == WEBKIT_LOAD_FINISHED) {
                      self(data)->update();
                    }
                  }),
                  this);
  // A page sent over a sound connection that then loads a picture or a script without one is no
  // longer all sound: what it shows or runs may have been changed on the way.
  signals.connect(view, "insecure-content-detected",
                  G_CALLBACK(+[](WebKitWebView*, WebKitInsecureContentEvent, gpointer data) {
                    self(data)->insecureContent = true;
                    self(data)->update();
                  }),
                  this);
  // Between loads the address changes without a commit: a load the engine gave up on goes
  // back to the page shown, the back-forward cache brings one back.
  signals.connect(view, "notify::uri",
                  G_CALLBACK(+[](WebKitWebView* v, GParamSpec*, gpointer data) {
                    if (!webkit_web_view_is_loading(v)) {
                      self(data)->update();
                    }
                  }),
                  this);
  // Read as the page is: zoomed in, the bar's words grow with it.
  signals.connect(
      view, "notify::zoom-level",
      G_CALLBACK(+[](WebKitWebView*, GParamSpec*, gpointer data) { self(data)->followZoom(); }),
      this);
}

SiteBar::~SiteBar() {
  g_cancellable_cancel(asking);
  g_object_unref(asking);
  if (bar) {
    g_object_remove_weak_pointer(G_OBJECT(bar), reinterpret_cast<gpointer*>(&bar));
  }
}

void SiteBar::update(std::function<void()> decided) {
  WebKitWebView* view = window.webView();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  const std::string address = uri ? uri : "";
  ++asked;
  if (!view || !isEmptyDocument(address)) {
    show(address);
    if (decided) {
      decided();
    }
    return;
  }
  // An empty document holds whatever its maker puts in it: a page of another site (a frame in
  // a service page, say) may open one and fill it. It is its maker's, whose origin it has.
  // Asked in the program's own world, where the page cannot answer for itself.
  struct Question {
    SiteBar* bar;
    unsigned number;
    std::string address;
    std::function<void()> decided;
    // Whether the bar has gone: the engine's own failures are answers too.
    GCancellable* barGone;
    ~Question() { g_object_unref(barGone); }
  };
  runPageScript(
      view, PageScriptName::documentOrigin, asking,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Question> q(static_cast<Question*>(data));
        JSCValue* value =
            webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (g_cancellable_is_cancelled(q->barGone)) {
          g_clear_object(&value);
          return;
        }
        std::string origin;
        if (value && jsc_value_is_string(value)) {
          char* text = jsc_value_to_string(value);
          origin = text;
          g_free(text);
        }
        g_clear_object(&value);
        if (q->number == q->bar->asked) {
          // No answer, or an opaque origin: nobody's, so the bar names the document's kind.
          const std::string kind = q->address.empty() ? "about:blank" : q->address;
          q->bar->show(origin.empty() || origin == "null" ? kind : origin);
        }
        if (q->decided) {
          q->decided();
        }
      },
      new Question{this, asked, address, std::move(decided), G_CANCELLABLE(g_object_ref(asking))});
}

void SiteBar::show(const std::string& whose) {
  shown = whose;
  if (!bar) {
    return;
  }
  const bool foreign = !whose.empty() && !scope.contains(whose);
  if (foreign) {
    const std::string& address = whose;
    const std::string name = siteName(address);
    gtk_label_set_text(GTK_LABEL(host), name.c_str());
    // Room for the whole of an ordinary name before the other words give way.
    constexpr int hostChars = 40;
    gtk_label_set_width_chars(GTK_LABEL(host), std::min(static_cast<int>(name.size()), hostChars));
    const bool secure = isSecure(address);
    gtk_label_set_text(GTK_LABEL(security),
                       oneLine(secure ? TwoLanguages{"Защищённое соединение", "Secure connection"}
                                      : TwoLanguages{"Соединение не защищено", "Not secure"})
                           .c_str());
    gtk_widget_remove_css_class(security, secure ? "insecure" : "secure");
    gtk_widget_add_css_class(security, secure ? "secure" : "insecure");
  }
  gtk_widget_set_visible(bar, foreign);
}

// Whether what the window shows came over a connection the engine found sound: an https
// address alone says nothing of a certificate the engine refused (the program's error page is
// shown at that address then) or of what the page loaded without encryption since. An empty
// document came over no connection: its maker's origin speaks for it.
bool SiteBar::isSecure(const std::string& whose) const {
  const bool https = whose.rfind("https:", 0) == 0 || whose.rfind("blob:https:", 0) == 0;
  WebKitWebView* view = window.webView();
  const char* uri = view ? webkit_web_view_get_uri(view) : nullptr;
  if (!https || !view || isEmptyDocument(uri ? uri : "")) {
    return https;
  }
  GTlsCertificate* certificate = nullptr;
  GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
  return webkit_web_view_get_tls_info(view, &certificate, &errors) &&
         errors == G_TLS_CERTIFICATE_NO_FLAGS && !insecureContent;
}

void SiteBar::followZoom() {
  WebKitWebView* view = window.webView();
  if (!bar || !view) {
    return;
  }
  PangoAttrList* attributes = pango_attr_list_new();
  pango_attr_list_insert(attributes, pango_attr_scale_new(webkit_web_view_get_zoom_level(view)));
  for (GtkWidget* child = gtk_widget_get_first_child(bar); child;
       child = gtk_widget_get_next_sibling(child)) {
    GtkWidget* text = GTK_IS_BUTTON(child) ? gtk_button_get_child(GTK_BUTTON(child)) : child;
    if (GTK_IS_LABEL(text)) {
      gtk_label_set_attributes(GTK_LABEL(text), attributes);
    }
  }
  pango_attr_list_unref(attributes);
}

void SiteBar::focus() {
  if (bar && gtk_widget_get_visible(bar)) {
    gtk_widget_grab_focus(back);
  }
}

}  // namespace torvel::platform::gtk
