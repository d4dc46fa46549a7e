// Media Source Extensions as the web standard defines them, where the engine departs from it.
#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

// Where the engine's source buffers forget their initialization segment on
// SourceBuffer.abort() and fail on a later one whose track has another ID, has the pages that
// `content` serves append MP4 data so that neither happens (see the script).
void mendSourceBuffers(WebKitUserContentManager* content);

}  // namespace torvel::platform::gtk
