// The engine's faults that the program works around, told from the versions of the libraries it
// runs on, so that each workaround runs only where its fault is: a correct engine runs
// untouched.
#pragma once

#include <string>

namespace torvel::platform::gtk {

struct Version {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned micro = 0;

  friend auto operator<=>(const Version&, const Version&) = default;
};

// What the engine draws and plays with, as running (not as built against).
struct EngineVersions {
  Version gstreamer;
  Version webkit;
  Version cairo;
};

struct EngineFaults {
  // SourceBuffer.abort() makes a source buffer forget its initialization segment, so that the
  // media segments after it are dropped without an error.
  bool abortForgetsInitSegment = false;
  // A later initialization segment whose one track has another track ID than the first one's
  // makes the source buffer fail.
  bool newTrackIdFails = false;
  // A seek before an element's first frame, while the pipeline gets ready to play, may never
  // end although its target is buffered.
  bool earlySeekHangs = false;
  // A <track> without a source never ends loading once shown or hidden, and its media element
  // then never plays past its first frame.
  bool emptyTrackNeverLoads = false;
  // A paused video keeps the engine's request to keep the desktop awake.
  bool pauseKeepsInhibition = false;
  // cairo gives a window's shared-memory frame pool back after every frame under X11.
  bool framePoolPerFrame = false;

  friend bool operator==(const EngineFaults&, const EngineFaults&) = default;
};

EngineFaults faultsOf(const EngineVersions& versions);

EngineVersions runningVersions();

// The faults of the engine this process runs that are to be worked around, worked out once
// and logged (debug messages of the domain "torvel-launcher"). Test builds (a front-end on
// loopback) work around none with TORVEL_ENGINE_MENDS=off, to show the faults; builds for the
// service never read it.
const EngineFaults& engineFaults();

// One line for the log: the versions, the faults they have, and whether they are mended.
std::string describe(const EngineVersions& versions, const EngineFaults& faults, bool mended);

}  // namespace torvel::platform::gtk
