// Media playback as the web standard defines it, where the engine departs from it.
#pragma once

namespace torvel::platform::gtk {

class PageScripts;

// Where the engine's source buffers forget their initialization segment on
// SourceBuffer.abort() and fail on a later one whose track has another ID, has the service's
// pages append MP4 data so that neither happens; holds a seek before the first frame that may
// hang the engine, and repeats one it has left hanging with its target buffered; and lets a
// text track without a source fail to load, as it should, rather than hold its video back (see
// the scripts). Other sites keep the engine as it is.
void mendPlayers(PageScripts& scripts);

}  // namespace torvel::platform::gtk
