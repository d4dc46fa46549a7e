// Media playback as the web standard defines it, where the engine departs from it.
#pragma once

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

// Where the engine's source buffers forget their initialization segment on
// SourceBuffer.abort() and fail on a later one whose track has another ID, has the pages that
// `content` serves append MP4 data so that neither happens; and repeats a seek that the engine
// has left hanging with its target buffered (see the scripts).
void mendSourceBuffers(WebKitUserContentManager* content);

}  // namespace torvel::platform::gtk
