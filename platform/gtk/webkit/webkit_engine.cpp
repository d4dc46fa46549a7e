#include "platform/gtk/webkit/webkit_engine.h"

#include <webkit/webkit.h>

#include <algorithm>
#include <utility>

#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/webkit/window_tree.h"

namespace torvel::platform::gtk {

WebKitEngine::WebKitEngine(const EngineHost& host)
    : app(host.app), profile(host.dataHomeProblem), serviceDisplay(host.drawsInSoftware) {
  // When the connection comes back, windows showing the error page try again by themselves.
  networkWatch.connect(g_network_monitor_get_default(), "network-changed",
                       G_CALLBACK(+[](GNetworkMonitor*, gboolean available, gpointer data) {
                         if (!available) {
                           return;
                         }
                         for (auto& weak : static_cast<WebKitEngine*>(data)->windows) {
                           if (auto w = weak.lock()) {
                             w->networkBack();
                           }
                         }
                       }),
                       this);
}

WebKitEngine::~WebKitEngine() {
  closeAll();
}

void WebKitEngine::create(const ServiceWindowSettings& settings, Ready ready) {
  makeWindow(settings, nullptr, WindowKind::handOff)->present(std::move(ready));
}

void WebKitEngine::prepare(const ServiceWindowSettings& settings) {
  if (prepared.exists() || !windows.empty()) {
    return;
  }
  profile.session(settings.userDataFolder);
  keeper.read(settings);
  serviceContent.manager();
  if (preparedViewCrashes(gdk_display_get_default())) {
    // Workaround "wayland-prepared-view" (engine_faults.cpp): the click starts its own page
    // process. Nor is the service windows' display connection made here: under Wayland, made the
    // default one, it would take a desktop's activation token meant for the launcher while that
    // shows.
    return;
  }
  // The service windows' display is the default one only while the engine starts on it: until
  // the click, the launcher's stays the default, where a second start's startup id goes, for
  // the launcher it brings forward.
  serviceDisplay.makeDefault();
  prepared.prepare(newView(settings, nullptr), settings);
  serviceDisplay.giveDefaultBack();
}

WebKitWebView* WebKitEngine::newView(const ServiceWindowSettings& settings,
                                     WebKitWebView* related) {
  // The display first: it tells whether the engine may draw with OpenGL.
  const bool software = serviceDisplay.drawsInSoftware();
  return newServiceView(related ? nullptr : profile.session(settings.userDataFolder), related,
                        serviceContent.manager(), software);
}

std::shared_ptr<ServiceWindow> WebKitEngine::makeWindow(const ServiceWindowSettings& settings,
                                                        WebKitWebView* related, WindowKind kind) {
  serviceDisplay.makeDefault();
  const WindowState start = keeper.startState(settings, kind, serviceDisplay.get());
  GtkWindow* window = newServiceWindow(app, serviceDisplay.get(), settings, start);
  // The first window's view shares the page process of the view prepared for it, if that was
  // made for these settings, and so finds it running. A view of its own, not that one: the
  // empty page it started on would be a step back in the window's history.
  WebKitWebView* shared = related ? nullptr : prepared.shareableFor(settings);
  WebKitWebView* view = newView(settings, shared ? shared : related);
  prepared.windowMade();
  placeView(window, view, settings);

  auto adapter =
      std::make_shared<ServiceWindow>(*this, window, view, settings, kind, start.maximized,
                                      !serviceDisplay.sharesLauncherDisplay());
  // Once the window's parts follow the view: the bar's words zoom with the page.
  if (start.zoom != webkit_web_view_get_zoom_level(view)) {
    webkit_web_view_set_zoom_level(view, start.zoom);
  }
  std::erase_if(windows, [](const auto& w) { return w.expired(); });
  windows.push_back(adapter);
  return adapter;
}

GtkWindow* WebKitEngine::newest() const {
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if (auto w = it->lock(); w && w->windowWhileOpen()) {
      return w->windowWhileOpen();
    }
  }
  return nullptr;
}

bool WebKitEngine::pagesStarted() const {
  return prepared.pageStarted() &&
         std::all_of(windows.begin(), windows.end(), [](const auto& weak) {
           auto w = weak.lock();
           return !w || !w->windowUntilDestroyed() || w->pageStarted();
         });
}

void WebKitEngine::hideAll() {
  // Ending with a hand-off's window still open (a signal, the session ending): the oldest is what
  // the next run opens.
  std::shared_ptr<ServiceWindow> handOff;
  for (auto& weak : windows) {
    if (auto w = weak.lock(); w && w->windowWhileOpen() && w->kind() == WindowKind::handOff) {
      handOff = std::move(w);
      break;
    }
  }
  keeper.runEndsWith(handOff.get());
  for (auto& weak : windows) {
    if (auto w = weak.lock(); w && w->windowUntilDestroyed()) {
      gtk_widget_set_visible(GTK_WIDGET(w->windowUntilDestroyed()), FALSE);
    }
  }
  keeper.save();
}

void WebKitEngine::closeAll() {
  keeper.pagesClosed();
  prepared.drop();
  auto open = std::move(windows);
  for (auto& weak : open) {
    if (auto w = weak.lock(); w && w->windowUntilDestroyed()) {
      gtk_window_destroy(w->windowUntilDestroyed());
    }
  }
}

}  // namespace torvel::platform::gtk
