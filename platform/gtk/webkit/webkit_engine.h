// The browser engine, WebKitGTK: makes service windows and keeps the list of them, and owns what
// they share, each in a file of its own: the profile (profile.h), their display connection
// (service_display.h), the pages' scripts and the service's scope (service_content.h), the
// viewer's last link click (link_clicks.h), the kept window state (state_keeper.h) and the view
// prepared ahead of the first window (prepared_view.h). Each window's widgets are made in
// window_tree.h. Here: the window list, and what is done to every window (the network watch,
// hiding and closing them all).
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "platform/gtk/engine.h"
#include "platform/gtk/glib_handles.h"
#include "platform/gtk/webkit/link_clicks.h"
#include "platform/gtk/webkit/prepared_view.h"
#include "platform/gtk/webkit/profile.h"
#include "platform/gtk/webkit/service_content.h"
#include "platform/gtk/webkit/service_display.h"
#include "platform/gtk/webkit/state_keeper.h"

typedef struct _WebKitWebView WebKitWebView;

namespace torvel::platform::gtk {

class ServiceWindow;

class WebKitEngine : public Engine {
 public:
  // Made when the module is loaded: once the launcher is on screen, or at the first click.
  explicit WebKitEngine(const EngineHost& host);
  ~WebKitEngine() override;
  WebKitEngine(const WebKitEngine&) = delete;
  WebKitEngine& operator=(const WebKitEngine&) = delete;

  void create(const ServiceWindowSettings& settings, Ready ready) override;
  void prepare(const ServiceWindowSettings& settings) override;

  // A window not yet shown. With `related`, its view shares the related view's profile and
  // engine, as a popup must for the page that opened it to reach it.
  std::shared_ptr<ServiceWindow> makeWindow(const ServiceWindowSettings& settings,
                                            WebKitWebView* related, WindowKind kind);

  // What every window shares, for the parts of each.
  ServiceDisplay& display() { return serviceDisplay; }
  ServiceContent& content() { return serviceContent; }
  LinkClicks& linkClicks() { return clicks; }
  StateKeeper& keptState() { return keeper; }

  GtkWindow* newest() const override;
  void hideAll() override;
  void closeAll() override;
  bool pagesStarted() const override;
  bool pagesOpened() const override { return !windows.empty(); }

 private:
  WebKitWebView* newView(const ServiceWindowSettings& settings, WebKitWebView* related);

  GtkApplication* app;
  Profile profile;
  ServiceDisplay serviceDisplay;
  LinkClicks clicks;
  // After the clicks, which its link watch reports to.
  ServiceContent serviceContent{clicks};
  StateKeeper keeper;
  PreparedView prepared;
  // Every window made since the last closeAll(); a closed one's entry goes as the next is made.
  std::vector<std::weak_ptr<ServiceWindow>> windows;
  SignalConnections networkWatch;
};

}  // namespace torvel::platform::gtk
