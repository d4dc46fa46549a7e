// Media playback as the web standard defines it, where the engine departs from it.
#pragma once

namespace torvel::platform::gtk {

class PageScripts;

// Where the engine's source buffers forget their initialization segment on
// SourceBuffer.abort() and fail on a later one whose track has another ID, has the service's
// pages append MP4 data so that neither happens; and repeats a seek that the engine has left
// hanging with its target buffered (see the scripts). Other sites keep the engine as it is.
void mendSourceBuffers(PageScripts& scripts);

}  // namespace torvel::platform::gtk
