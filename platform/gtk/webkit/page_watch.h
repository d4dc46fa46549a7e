// Scripts of the program's own that watch the pages from a script world of their own, out of
// the pages' reach, and report to the program.
#pragma once

#include <glib-object.h>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

// The script world of the program's own scripts: the pages cannot reach into it, nor replace
// what its scripts call.
inline constexpr const char* programWorld = "torvel";

// Runs `source` at the start of every page using `content` (in its top frame only unless
// `allFrames`); what it posts to window.webkit.messageHandlers[name] reaches `received`,
// connected to the manager's "script-message-received::<name>" with `data`, which `destroy`
// frees when the manager goes.
void addPageWatch(WebKitUserContentManager* content, const char* name, const char* source,
                  bool allFrames, GCallback received, gpointer data,
                  GClosureNotify destroy = nullptr);

}  // namespace torvel::platform::gtk
