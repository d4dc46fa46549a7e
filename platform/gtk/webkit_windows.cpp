#include "platform/gtk/webkit_windows.h"

#include <glib/gstdio.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <stdexcept>
#include <string>

#include "platform/gtk/gtk_util.h"
#include "platform/gtk/media_check.h"
#include "platform/gtk/service_window.h"
#include "platform/gtk/web_policy.h"

namespace torvel::platform::gtk {

namespace {

// Matches the page background the window starts with, so nothing flashes white.
constexpr GdkRGBA startBackground{0.043f, 0.043f, 0.063f, 1.0f};

constexpr const char* serviceWindowCss = "window.torvel-service { background-color: #0b0b10; }";

// Runs in a script world of its own, out of the page's reach: it tells the program when the
// engine could not play a video because no decoder handles it.
constexpr const char* mediaWatchWorld = "torvel";
constexpr const char* mediaWatchScript = R"js(document.addEventListener('error', (e) => {
  const media = e.target;
  if (!(media instanceof HTMLMediaElement) || !media.error) return;
  if (media.error.code !== MediaError.MEDIA_ERR_DECODE &&
      media.error.code !== MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED) return;
  window.webkit.messageHandlers.torvelMedia.postMessage(String(media.error.message || ''));
}, true);)js";

void reportUnplayableMedia(JSCValue* value) {
  // The text comes from the page: quoted, and cut short, before it reaches the terminal.
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message.size() > 200) {
    message.resize(200);
  }
  char* quoted = g_strescape(message.c_str(), nullptr);
  const std::string missing = missingDecoders();
  g_printerr(
      "TORVEL Launcher: a video could not be played (\"%s\"). %s%s. Installing "
      "gstreamer1.0-libav and gstreamer1.0-plugins-bad usually helps.\n",
      quoted, missing.empty() ? "Every common format has a decoder here" : "No decoder for ",
      missing.c_str());
  g_free(quoted);
}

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

WebKitWindows::~WebKitWindows() {
  if (networkWatch != 0) {
    g_signal_handler_disconnect(g_network_monitor_get_default(), networkWatch);
  }
  closeAll();
  if (content) {
    g_object_unref(content);
  }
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
    // Dark from the start, as service windows are: switching it restyles every window on
    // the display, which would hold up the first page's load.
    g_object_set(gtk_settings_get_for_display(display), "gtk-theme-name", "Adwaita",
                 "gtk-application-prefer-dark-theme", TRUE, nullptr);
    gdk_display_manager_set_default_display(gdk_display_manager_get(), display);
  }
  addCss(display, serviceWindowCss);
  hardwareGl = hasHardwareGl(display);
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
  } else {
    session = webkit_network_session_new(dataDir.c_str(), cacheDir.c_str());
    // Without this the engine keeps cookies in memory only and the viewer signs in every time.
    const std::string cookies = dataDir + "/cookies.sqlite";
    webkit_cookie_manager_set_persistent_storage(webkit_network_session_get_cookie_manager(session),
                                                 cookies.c_str(),
                                                 WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
  }
  // Watching needs no downloads, and a download is a page choosing a file name in the
  // viewer's folders: every one is cancelled before it writes anything.
  g_signal_connect(session, "download-started",
                   G_CALLBACK(+[](WebKitNetworkSession*, WebKitDownload* download, gpointer) {
                     g_signal_connect(download, "decide-destination",
                                      G_CALLBACK(+[](WebKitDownload* d, const char*, gpointer) {
                                        webkit_download_cancel(d);
                                        return TRUE;
                                      }),
                                      nullptr);
                   }),
                   nullptr);
  return session;
}

void WebKitWindows::create(const handoff::ServiceWindowSettings& settings, Ready ready) {
  watchNetwork();
  makeWindow(settings, nullptr)->open(std::move(ready));
}

std::shared_ptr<WebKitWindow> WebKitWindows::makeWindow(
    const handoff::ServiceWindowSettings& settings, WebKitWebView* related) {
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
      related ? g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager",
                             userContent(), nullptr)
              : g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", networkSession(settings),
                             "user-content-manager", userContent(), nullptr));
  WebKitSettings* web = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(web, FALSE);
  if (!hardwareGl) {
    // The engine's own software drawing, not its compositor on a software rasteriser.
    webkit_settings_set_hardware_acceleration_policy(web,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  webkit_web_view_set_background_color(view, &startBackground);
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

  auto adapter =
      std::make_shared<WebKitWindow>(*this, window, view, settings, !sharesLauncherDisplay);
  std::erase_if(windows, [](const auto& w) { return w.expired(); });
  windows.push_back(adapter);
  return adapter;
}

void WebKitWindows::openExternally(const std::string& address) {
  // Only web addresses: a page must not be able to start whatever handles other schemes.
  if (!isWebAddress(address)) {
    return;
  }
  GAppLaunchContext* context =
      G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(serviceDisplay()));
  g_app_info_launch_default_for_uri_async(
      address.c_str(), context, nullptr,
      +[](GObject*, GAsyncResult* result, gpointer) {
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri_finish(result, &error)) {
          // The message may carry the page's address: quoted, it cannot forge log lines.
          char* quoted = g_strescape(error->message, nullptr);
          g_warning("Could not open the address in the desktop's browser: \"%s\"", quoted);
          g_free(quoted);
          g_error_free(error);
        }
      },
      nullptr);
  g_object_unref(context);
}

WebKitUserContentManager* WebKitWindows::userContent() {
  if (content) {
    return content;
  }
  content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::torvelMedia",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                     reportUnplayableMedia(value);
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "torvelMedia",
                                                              mediaWatchWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      mediaWatchScript, WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, mediaWatchWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  return content;
}

void WebKitWindows::keepScript(std::string_view source) {
  std::string text(source);
  if (std::find(keptScripts.begin(), keptScripts.end(), text) != keptScripts.end()) {
    return;
  }
  WebKitUserScript* script =
      webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(userContent(), script);
  webkit_user_script_unref(script);
  keptScripts.push_back(std::move(text));
}

void WebKitWindows::watchNetwork() {
  if (networkWatch != 0) {
    return;
  }
  // When the connection comes back, windows showing the error page try again by themselves.
  networkWatch =
      g_signal_connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                         if (!available) {
                           return;
                         }
                         for (auto& weak : static_cast<WebKitWindows*>(data)->windows) {
                           if (auto w = weak.lock(); w && w->liveWindow() && w->showsErrorPage()) {
                             w->retry();
                           }
                         }
                       }),
                       this);
}

GtkWindow* WebKitWindows::newest() const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto w = it->lock(); w && w->liveWindow()) {
      return w->liveWindow();
    }
  }
  return nullptr;
}

bool WebKitWindows::pagesStarted() const {
  return std::all_of(windows.begin(), windows.end(), [](const auto& weak) {
    auto w = weak.lock();
    return !w || !w->anyWindow() || w->pageHasStarted();
  });
}

void WebKitWindows::hideAll() {
  for (auto& weak : windows) {
    if (auto w = weak.lock(); w && w->anyWindow()) {
      gtk_widget_set_visible(GTK_WIDGET(w->anyWindow()), FALSE);
    }
  }
}

void WebKitWindows::closeAll() {
  auto open = std::move(windows);
  for (auto& weak : open) {
    if (auto w = weak.lock(); w && w->anyWindow()) {
      gtk_window_destroy(w->anyWindow());
    }
  }
}

}  // namespace torvel::platform::gtk
