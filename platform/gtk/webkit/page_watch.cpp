/*
 * Ties a page script to a native callback: the signal is connected first, then the message name
 * registered, then the script added, so no message arrives unheard.
 */
#include "platform/gtk/webkit/page_watch.h"

#include <webkit/webkit.h>

#include <string>

namespace torvel::platform::gtk {

void addPageWatch(WebKitUserContentManager* content, const char* name, const char* source,
                  bool allFrames, GCallback received, gpointer data, GClosureNotify destroy) {
  const std::string signal = std::string("script-message-received::") + name;
  g_signal_connect_data(content, signal.c_str(), received, data, destroy, GConnectFlags{});
  // The world must be the one the script runs in, or the script finds no handler under this name.
  webkit_user_content_manager_register_script_message_handler(content, name, programWorld);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      source,
      allFrames ? WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES : WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, programWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

}  // namespace torvel::platform::gtk
