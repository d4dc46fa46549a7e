// What every service window's pages share: the content manager with the program's scripts, and
// the service's scope, the sites those scripts and the windows' decisions call the service's.
#pragma once

#include <memory>
#include <string_view>

#include "platform/gtk/webkit/page_scripts.h"
#include "platform/gtk/webkit/web_policy.h"

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

class LinkClicks;

class ServiceContent {
 public:
  // `clicks` takes the link watch's reports, and outlives this.
  explicit ServiceContent(LinkClicks& clicks) : clicks(clicks) {}
  ~ServiceContent();
  ServiceContent(const ServiceContent&) = delete;
  ServiceContent& operator=(const ServiceContent&) = delete;

  // The content manager every view is made with, the table's scripts installed in it; made the
  // first time it is asked for.
  WebKitUserContentManager* manager();
  PageScripts& scripts();

  // The service: its front-end `home`, and every site it is on. Decided once for every window:
  // by the first window's load of the front-end, and where that ended after redirects.
  const ServiceScope& scope() const { return serviceScope; }
  void serve(std::string_view home);
  void landed(std::string_view address);

 private:
  LinkClicks& clicks;
  WebKitUserContentManager* content = nullptr;
  ServiceScope serviceScope{""};
  // After the scope: its scripts are for the scope's sites.
  std::unique_ptr<PageScripts> pageScripts;
};

}  // namespace torvel::platform::gtk
