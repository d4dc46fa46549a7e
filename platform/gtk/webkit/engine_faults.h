// Every fault of the engine or the toolkit that the program works around, in one list
// (`workarounds()`): what goes wrong, how it is known, when the workaround can go, and where it
// is and what decides that it runs, so that each runs only where its fault is and a correct
// engine runs untouched. The faults told from the versions of the libraries the program runs on
// are found here; the others are decided where they have to be (by the display in use, or by
// the toolkit's version in the program before it loads this module, or at build time where the
// newer call does not exist on the older version) and named here with a pointer to that place.
#pragma once

#include <gdk/gdk.h>

#include <span>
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

// The faults faultsOf() tells from the running versions; each is described in workarounds().
struct EngineFaults {
  bool abortForgetsInitSegment = false;
  bool newTrackIdFails = false;
  bool earlySeekHangs = false;
  bool emptyTrackNeverLoads = false;
  bool pauseKeepsInhibition = false;
  bool framePoolPerFrame = false;

  friend bool operator==(const EngineFaults&, const EngineFaults&) = default;
};

// One of the faults, as the tables that name faults hold it.
using EngineFault = bool EngineFaults::*;

// What decides that a workaround runs.
enum class FaultGate {
  // The running versions, by faultsOf(); logged, and off in test builds with
  // TORVEL_ENGINE_MENDS=off.
  runningVersions,
  // The display in use, where the workaround runs.
  display,
  // The toolkit's version, read at run time by the program before it loads this module.
  toolkitVersion,
  // The versions built against: the newer call does not exist on the older version, or the
  // program decides before the engine's module, which could ask the engine, is loaded.
  buildVersions,
  // Nothing: the workaround costs a correct toolkit nothing, so it runs everywhere.
  none,
};

struct Workaround {
  // Its name in the log line (faults told from the versions) and in the comments that point
  // here.
  const char* name;
  FaultGate gate;
  // What works around it, and where it is gated.
  const char* where;
  const char* symptom;
  // How it is known: the measurement, the release, the engine's bug.
  const char* evidence;
  const char* removeWhen;
  // For the faults told from the versions: faultsOf()'s answer.
  EngineFault found = nullptr;
};

std::span<const Workaround> workarounds();

EngineFaults faultsOf(const EngineVersions& versions);

EngineVersions runningVersions();

// The faults of the engine this process runs that are to be worked around, worked out once
// and logged (debug messages of the domain "torvel-launcher"). Test builds (a front-end on
// loopback) work around none with TORVEL_ENGINE_MENDS=off, to show the faults; builds for the
// service never read it.
const EngineFaults& engineFaults();

// One line for the log: the versions, the faults they have, and whether they are mended.
std::string describe(const EngineVersions& versions, const EngineFaults& faults, bool mended);

// "wayland-prepared-view": whether a page process started ahead, for a view in no window yet,
// would crash once the first window's page uses it, on `display`.
bool preparedViewCrashes(GdkDisplay* display);

}  // namespace torvel::platform::gtk
