// Telling the viewer why a video does not play, when it is for want of a decoder.
#pragma once

#include <string>

typedef struct _WebKitUserContentManager WebKitUserContentManager;

namespace torvel::platform::gtk {

// Names the common web video and audio formats that no installed GStreamer decoder handles,
// comma-separated; empty when all are covered.
std::string missingDecoders();

// Has the pages that `content` serves report a video the engine could not play, but not one
// whose file could not be fetched, and says on stderr, once a run, which common formats have
// no decoder here.
void watchUnplayableMedia(WebKitUserContentManager* content);

}  // namespace torvel::platform::gtk
