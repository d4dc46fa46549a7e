// Telling the viewer why a video does not play, when it is for want of a decoder.
#pragma once

#include <string>

#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {

// Names the common web video and audio formats that no installed GStreamer decoder handles,
// comma-separated; empty when all are covered.
std::string missingDecoders();

// Takes the service's pages' reports of a video the engine could not play, but not of one whose
// file could not be fetched (page/media_watch.js), and says on stderr, once a run, which common
// formats have no decoder here.
ScriptReceiver unplayableMediaReceiver();

}  // namespace torvel::platform::gtk
