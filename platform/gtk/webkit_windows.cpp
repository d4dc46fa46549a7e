#include "platform/gtk/webkit_windows.h"

#include <gdk/x11/gdkx.h>
#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <stdexcept>
#include <string>

#include "platform/gtk/gtk_util.h"

namespace torvel::platform::gtk {

namespace {

// Shown behind the page until it paints, so a video service never flashes white.
constexpr GdkRGBA darkBackground{0.043f, 0.043f, 0.063f, 1.0f};
constexpr GdkRGBA lightBackground{1.0f, 1.0f, 1.0f, 1.0f};

constexpr const char* serviceWindowCss = "window.torvel-service { background-color: #0b0b10; }";

bool isPlainFolderName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// Creates `path` (and missing parents) readable by the owner only. Returns an empty string on
// success, else why it could not be used.
std::string makePrivateFolder(const std::string& path) {
  if (g_mkdir_with_parents(path.c_str(), 0700) != 0) {
    return g_strerror(errno);
  }
  if (!g_file_test(path.c_str(), G_FILE_TEST_IS_DIR)) {
    return "not a folder";
  }
  if (g_access(path.c_str(), W_OK | X_OK) != 0) {
    return g_strerror(errno);
  }
  return {};
}

}  // namespace

class WebKitWindow : public WebViewWindow, public std::enable_shared_from_this<WebKitWindow> {
 public:
  // `ownDisplay`: the window's display connection serves service windows only, so its theme
  // settings are theirs to change.
  WebKitWindow(GtkWindow* window, WebKitWebView* view, bool ownDisplay)
      : window(window), view(view), ownDisplay(ownDisplay) {
    g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&this->window));
    g_object_add_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&this->view));
  }

  ~WebKitWindow() override {
    if (view) {
      g_object_remove_weak_pointer(G_OBJECT(view), reinterpret_cast<gpointer*>(&view));
    }
    if (window) {
      g_object_remove_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&window));
    }
  }

  // The window keeps its adapter alive while it is open: its signal handlers point at it.
  async::Future<std::shared_ptr<WebViewWindow>> open() {
    selfWhileOpen = shared_from_this();
    auto future = created.future();
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* me = static_cast<WebKitWindow*>(self);
                       me->created.setValue(me->shared_from_this());
                     }),
                     this);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       static_cast<WebKitWindow*>(self)->onDestroyed();
                     }),
                     this);
    gtk_window_present(window);
    return future;
  }

  GtkWindow* liveWindow() const { return closed ? nullptr : window; }

  void setAppearance(Appearance appearance) override {
    if (!liveWindow() || !view) {
      return;
    }
    const bool dark = appearance == Appearance::dark;
    if (ownDisplay) {
      // Reaches the page's prefers-color-scheme and the window's theme, not the launcher.
      g_object_set(gtk_settings_get_for_display(gtk_widget_get_display(GTK_WIDGET(window))),
                   "gtk-application-prefer-dark-theme", dark, nullptr);
    }
    webkit_web_view_set_background_color(view, dark ? &darkBackground : &lightBackground);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(window));
    if (surface && GDK_IS_X11_SURFACE(surface)) {
      gdk_x11_surface_set_theme_variant(surface, dark ? "dark" : nullptr);
    }
  }

  void load(std::string_view address) override {
    if (liveWindow() && view) {
      webkit_web_view_load_uri(view, std::string(address).c_str());
    }
  }

  void runScript(std::string_view source) override {
    if (liveWindow() && view) {
      webkit_web_view_evaluate_javascript(view, source.data(), static_cast<gssize>(source.size()),
                                          nullptr, nullptr, nullptr, nullptr, nullptr);
    }
  }

  void onClosed(std::function<void()> action) override {
    if (closed) {
      async::scheduler().post(std::move(action));
    } else {
      closedActions.push_back(std::move(action));
    }
  }

 private:
  void onDestroyed() {
    closed = true;
    created.setError(std::make_exception_ptr(
        std::runtime_error("the service window closed before it was shown")));
    for (auto& action : closedActions) {
      async::scheduler().post(std::move(action));
    }
    closedActions.clear();
    // Last: this may delete the adapter.
    auto keep = std::move(selfWhileOpen);
  }

  GtkWindow* window;
  WebKitWebView* view;
  bool ownDisplay;
  bool closed = false;
  async::Promise<std::shared_ptr<WebViewWindow>> created;
  std::vector<std::function<void()>> closedActions;
  std::shared_ptr<WebKitWindow> selfWhileOpen;
};

WebKitWindows::~WebKitWindows() {
  closeAll();
  if (session) {
    g_object_unref(session);
  }
  if (display && display != gdk_display_get_default()) {
    gdk_display_close(display);
  }
}

GdkDisplay* WebKitWindows::serviceDisplay() {
  if (display) {
    return display;
  }
  // The engine takes the page's colour scheme from the GTK settings of the default display,
  // and the launcher must stay light: service windows get a second connection to the same
  // display, made the default one so that the engine reads its settings, while the launcher
  // keeps its own connection and settings.
  GdkDisplay* launcherDisplay = gdk_display_get_default();
  display = gdk_display_open(gdk_display_get_name(launcherDisplay));
  if (!display) {
    g_warning(
        "Could not open a second display connection; service pages follow the desktop's "
        "colour scheme");
    display = launcherDisplay;
    sharesLauncherDisplay = true;
  } else {
    g_object_set(gtk_settings_get_for_display(display), "gtk-theme-name", "Adwaita", nullptr);
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  }
  addCss(display, serviceWindowCss);
  return display;
}

WebKitNetworkSession* WebKitWindows::networkSession(
    const handoff::ServiceWindowSettings& settings) {
  if (session) {
    return session;
  }
  std::string problem;
  if (!isPlainFolderName(settings.userDataFolder)) {
    problem = "the profile folder name is not a plain folder name";
  }
  const std::string dataDir =
      std::string(g_get_user_data_dir()) + "/" + applicationId + "/" + settings.userDataFolder;
  const std::string cacheDir =
      std::string(g_get_user_cache_dir()) + "/" + applicationId + "/" + settings.userDataFolder;
  if (problem.empty()) {
    problem = makePrivateFolder(dataDir);
  }
  if (problem.empty() && !makePrivateFolder(cacheDir).empty()) {
    // A cache that cannot be written only costs speed; the profile is what matters.
    g_warning("Cache folder %s cannot be used; pages are cached in memory only", cacheDir.c_str());
  }
  if (!problem.empty()) {
    g_warning("Profile folder %s cannot be used (%s); this session's sign-in will not be kept",
              dataDir.c_str(), problem.c_str());
    session = webkit_network_session_new_ephemeral();
    return session;
  }
  session = webkit_network_session_new(dataDir.c_str(), cacheDir.c_str());
  // Without this the engine keeps cookies in memory only and the viewer signs in every time.
  const std::string cookies = dataDir + "/cookies.sqlite";
  webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                               cookies.c_str(),
                                               WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  return session;
}

async::Future<std::shared_ptr<WebViewWindow>> WebKitWindows::create(
    const handoff::ServiceWindowSettings& settings) {
  GtkWindow* window = GTK_WINDOW(gtk_window_new());
  gtk_window_set_display(window, serviceDisplay());
  gtk_window_set_application(window, app);
  gtk_window_set_title(window, settings.title.c_str());
  gtk_window_set_default_size(window, settings.width, settings.height);
  gtk_widget_add_css_class(GTK_WIDGET(window), "torvel-service");
  blockInspector(window);
  // A title bar of height 0 means no strip of our own: the window manager's frame is the title
  // bar. Only a non-zero height would ask for a custom one.
  if (settings.titleBarHeight > 0) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_widget_set_size_request(bar, -1, settings.titleBarHeight);
    gtk_window_set_titlebar(window, bar);
  }

  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(settings), nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(web, FALSE);
  webkit_web_view_set_background_color(view, &darkBackground);
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu* menu, WebKitHitTestResult*,
                                  gpointer) -> gboolean {
                     for (GList* it = webkit_context_menu_get_items(menu); it;) {
                       auto* item = static_cast<WebKitContextMenuItem*>(it->data);
                       it = it->next;
                       if (webkit_context_menu_item_get_stock_action(item) ==
                           WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT) {
                         webkit_context_menu_remove(menu, item);
                       }
                     }
                     return FALSE;
                   }),
                   nullptr);
  gtk_widget_set_margin_top(GTK_WIDGET(view), settings.titleBarTopPadding);
  gtk_window_set_child(window, GTK_WIDGET(view));

  auto adapter = std::make_shared<WebKitWindow>(window, view, !sharesLauncherDisplay);
  std::erase_if(windows, [](const auto& w) { return w.expired(); });
  windows.push_back(adapter);
  return adapter->open();
}

GtkWindow* WebKitWindows::newest() const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto w = it->lock(); w && w->liveWindow()) {
      return w->liveWindow();
    }
  }
  return nullptr;
}

void WebKitWindows::closeAll() {
  auto open = std::move(windows);
  for (auto& weak : open) {
    if (auto w = weak.lock(); w && w->liveWindow()) {
      gtk_window_destroy(w->liveWindow());
    }
  }
}

}  // namespace torvel::platform::gtk
