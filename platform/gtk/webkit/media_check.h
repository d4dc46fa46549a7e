// Telling the viewer why a video does not play, when it is for want of a decoder.
#pragma once

#include <string>

namespace torvel::platform::gtk {

class PageScripts;

// Names the common web video and audio formats that no installed GStreamer decoder handles,
// comma-separated; empty when all are covered.
std::string missingDecoders();

// Has the service's pages report a video the engine could not play, but not one whose file
// could not be fetched, and says on stderr, once a run, which common formats have no decoder
// here.
void watchUnplayableMedia(PageScripts& scripts);

}  // namespace torvel::platform::gtk
