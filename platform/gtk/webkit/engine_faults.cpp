#include "platform/gtk/webkit/engine_faults.h"

#include <cairo.h>
#include <gst/gst.h>
#include <webkit/webkit.h>

namespace torvel::platform::gtk {

// Each fault is looked for in the tests (TORVEL_ENGINE_MENDS=off) on every release the program
// is tested on. Debian 12 (GStreamer 1.22, WebKitGTK 2.50, cairo 1.16) has them all; Debian 13
// (GStreamer 1.26, WebKitGTK 2.54, cairo 1.18) has cairo's, and the seek's cannot be shown gone.
// Where the release that mended one is not known, the line is drawn at the first release
// measured without it: a workaround costs a correct engine little, a missing one costs a viewer
// the film.
EngineFaults faultsOf(const EngineVersions& v) {
  EngineFaults faults;
  // The engine keeps a source buffer's demuxer configured over abort() only with GStreamer
  // 1.23.1 and later; before, abort() builds a new one that has seen no initialization segment.
  faults.abortForgetsInitSegment = v.gstreamer < Version{1, 23, 1};
  // Measured with GStreamer 1.22, gone with 1.26.
  faults.newTrackIdFails = v.gstreamer < Version{1, 26, 0};
  // Comes now and then, not on demand, so no release is shown free of it: on Debian 13, eight
  // starts of hls.js on MPEG-TS without the repeat hung the page's process four times, with it
  // twice; a hung process is beyond the repeat's reach, which costs nothing until a seek hangs.
  faults.earlySeekHangs = true;
  // A <track> without a source: measured with WebKitGTK 2.50, gone with 2.54 (WebKit bug 302828,
  // mended upstream in November 2025; 2.52 is not measured).
  faults.emptyTrackNeverLoads = v.webkit < Version{2, 54, 0};
  // The engine's wake request: measured with WebKitGTK 2.50, gone with 2.54.
  faults.pauseKeepsInhibition = v.webkit < Version{2, 54, 0};
  // cairo's Xlib pools, for frames of a window's whole size: measured with cairo 1.16 and 1.18
  // (the program's process took 46 % of a core during a film on Debian 13 without a kept pool,
  // 6 % with one).
  faults.framePoolPerFrame = true;
  return faults;
}

EngineVersions runningVersions() {
  EngineVersions v;
  guint major = 0, minor = 0, micro = 0, nano = 0;
  gst_version(&major, &minor, &micro, &nano);
  v.gstreamer = {major, minor, micro};
  v.webkit = {webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version()};
  const int cairo = cairo_version();
  v.cairo = {static_cast<unsigned>(cairo / 10000), static_cast<unsigned>(cairo / 100 % 100),
             static_cast<unsigned>(cairo % 100)};
  return v;
}

const EngineFaults& engineFaults() {
  static const EngineFaults faults = [] {
    const EngineVersions versions = runningVersions();
    const EngineFaults found = faultsOf(versions);
    bool mended = true;
#ifdef TORVEL_ENGINE_MENDS_SWITCH
    mended = g_strcmp0(g_getenv("TORVEL_ENGINE_MENDS"), "off") != 0;
#endif
    g_log("torvel-launcher", G_LOG_LEVEL_DEBUG, "%s", describe(versions, found, mended).c_str());
    return mended ? found : EngineFaults{};
  }();
  return faults;
}

std::string describe(const EngineVersions& v, const EngineFaults& f, bool mended) {
  const auto version = [](const Version& n) {
    return std::to_string(n.major) + "." + std::to_string(n.minor) + "." + std::to_string(n.micro);
  };
  const auto yes = [](bool b) { return b ? "yes" : "no"; };
  return "Engine: GStreamer " + version(v.gstreamer) + ", WebKitGTK " + version(v.webkit) +
         ", cairo " + version(v.cairo) + "; faults: abort-init " + yes(f.abortForgetsInitSegment) +
         ", track-id " + yes(f.newTrackIdFails) + ", early-seek " + yes(f.earlySeekHangs) +
         ", empty-track " + yes(f.emptyTrackNeverLoads) + ", pause-inhibition " +
         yes(f.pauseKeepsInhibition) + ", frame-pool " + yes(f.framePoolPerFrame) +
         (mended ? "; mended" : "; left unmended (TORVEL_ENGINE_MENDS=off)");
}

}  // namespace torvel::platform::gtk
