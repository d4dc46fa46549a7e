#include "platform/gtk/webkit/service_content.h"

#include <webkit/webkit.h>

#include "platform/gtk/webkit/engine_faults.h"
#include "platform/gtk/webkit/link_clicks.h"
#include "platform/gtk/webkit/media_check.h"
#include "platform/gtk/webkit/mini_player.h"

namespace torvel::platform::gtk {

ServiceContent::~ServiceContent() {
  pageScripts.reset();
  if (content) {
    g_object_unref(content);
  }
}

WebKitUserContentManager* ServiceContent::manager() {
  if (!content) {
    content = webkit_user_content_manager_new();
    pageScripts = std::make_unique<PageScripts>(content, serviceScope);
    const ScriptReceiver receivers[] = {unplayableMediaReceiver(), miniPlayerReceiver(),
                                        clicks.receiver()};
    pageScripts->addTable(engineFaults(), receivers);
  }
  return content;
}

PageScripts& ServiceContent::scripts() {
  manager();
  return *pageScripts;
}

void ServiceContent::serve(std::string_view home) {
  if (home != serviceScope.home()) {
    serviceScope = ServiceScope(home);
    scripts().scopeChanged();
  }
}

void ServiceContent::landed(std::string_view address) {
  if (serviceScope.addLanding(address)) {
    scripts().scopeChanged();
  }
}

}  // namespace torvel::platform::gtk
