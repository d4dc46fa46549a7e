#include "platform/gtk/webkit/engine_faults.h"

#include <cairo.h>
#include <gst/gst.h>
#include <webkit/webkit.h>

#include "platform/gtk/wayland.h"

namespace torvel::platform::gtk {

namespace {

// In the order of the log line, which the end-to-end tests read, then the rest.
constexpr Workaround registry[] = {
    {"abort-init", FaultGate::runningVersions, "page/source_buffer_mend.js (page_scripts.cpp)",
     "SourceBuffer.abort() makes a source buffer forget its initialization segment: the media "
     "segments appended after it are dropped without an error, and the stream ends with what "
     "was buffered before (Shaka Player on HLS calls abort() on the first segment, after seeks "
     "and on rendition switches).",
     "Measured with GStreamer 1.22 (Debian 12); the engine keeps a source buffer's demuxer "
     "configured over abort() only with GStreamer 1.23.1 and later (docs/media.md).",
     "When the oldest GStreamer the program runs on is 1.23.1.",
     &EngineFaults::abortForgetsInitSegment},
    {"track-id", FaultGate::runningVersions, "page/source_buffer_mend.js (page_scripts.cpp)",
     "A later initialization segment whose one track has another track ID than the first one's "
     "makes the source buffer fail (\"Media failed to decode\").",
     "Measured with GStreamer 1.22, gone with 1.26; 1.24 is not measured (docs/media.md).",
     "When the oldest GStreamer the program runs on is 1.26.", &EngineFaults::newTrackIdFails},
    {"early-seek", FaultGate::runningVersions,
     "page/early_seek.js, and the replacing-append hold of page/source_buffer_mend.js "
     "(page_scripts.cpp)",
     "A flush before an element's first frame, while the pipeline gets ready to play (a seek's, "
     "or the engine's own for an append that replaces queued media), may never end: the page's "
     "process waits on itself, or the picture stays black.",
     "Comes now and then, not on demand, so no release is shown free of it: on Debian 13, "
     "eight starts of hls.js on MPEG-TS without the repeat hung the page's process four times, "
     "with it twice (bench/README.md's start rates).",
     "When the start rates (bench/starts.sh) show no hang without it on every release the "
     "program runs on.",
     &EngineFaults::earlySeekHangs},
    {"empty-track", FaultGate::runningVersions, "page/empty_track.js (page_scripts.cpp)",
     "A <track> without a source never ends loading once shown or hidden, and its media "
     "element then never plays past its first frame.",
     "WebKit bug 302828, mended upstream in November 2025: measured with WebKitGTK 2.50, gone "
     "with 2.54; 2.52 is not measured.",
     "When the oldest WebKitGTK the program runs on is 2.54.", &EngineFaults::emptyTrackNeverLoads},
    {"pause-inhibition", FaultGate::runningVersions,
     "Playback::endEngineInhibition (playback.cpp), page/wake_request_end.js",
     "A paused video keeps the engine's request to keep the desktop awake, until its page is "
     "closed.",
     "Measured with WebKitGTK 2.50, gone with 2.54; 2.52 is not measured.",
     "When the oldest WebKitGTK the program runs on is 2.54.", &EngineFaults::pauseKeepsInhibition},
    {"frame-pool", FaultGate::runningVersions, "FramePool (frame_pool.cpp), kept by ServiceWindow",
     "cairo gives a window's shared-memory frame pool back after every frame under X11 (GTK's "
     "software renderer), for frames of the window's whole size.",
     "Measured with cairo 1.16 and 1.18: the program's process took 46 % of a core during a "
     "film on Debian 13 without a kept pool, 6 % with one (bench/README.md).",
     "When a cairo release keeps its pool for such frames (bench/profile.sh shows it).",
     &EngineFaults::framePoolPerFrame},
    {"wayland-prepared-view", FaultGate::display,
     "WebKitEngine::prepare (webkit_engine.cpp), by preparedViewCrashes()",
     "A page process started ahead for a view not yet in a window crashes as soon as the first "
     "window's page uses it, under Wayland: the click starts its own.",
     "Seen with WebKitGTK 2.50 under sway.",
     "When test_handoff passes under sway with the view prepared on every WebKitGTK the "
     "program runs on."},
    {"software-drawing", FaultGate::display,
     "engineDrawsInSoftware (platform/gtk/gl_path.cpp), for ServiceDisplay (service_display.cpp)",
     "With OpenGL set up in the toolkit (a Wayland display, or X11 where it was not kept out), "
     "the engine's software drawing hands its frames over in a way that fails: nothing is "
     "drawn, or the page's process crashes as a film starts. There the engine takes the "
     "graphics card's path, on the software rasteriser.",
     "Nothing drawn with WebKitGTK 2.54; the page's process crashed as a film started with "
     "2.50.",
     "When the engine's software drawing shows pages in a toolkit that has OpenGL set up."},
    {"gl-switch-name", FaultGate::toolkitVersion,
     "toolkitsGlSwitch (platform/gtk/gl_path.cpp), by gtk_get_minor_version()",
     "GTK's switch that keeps OpenGL out is GDK_DEBUG=gl-disable until GTK 4.14 and "
     "GDK_DISABLE=gl from 4.16 on; 4.18 warns of gl-disable as an unknown flag and sets "
     "OpenGL up all the same.",
     "GTK 4.8 (Debian 12) and 4.18 (Debian 13).",
     "When the oldest GTK the program runs on is 4.16: GDK_DISABLE=gl alone."},
    {"gl-disabled-warning", FaultGate::none,
     "dropMisleadingGlWarning (platform/gtk/gl_path.cpp), once OpenGL is kept out",
     "With OpenGL kept out, the engine warns that it has no GL to accelerate with, although it "
     "draws in software there in any case.",
     "Seen on every release tested, with OpenGL kept out on a machine without a graphics card.",
     "When the engine no longer warns so with OpenGL kept out."},
    {"dmabuf-probe", FaultGate::buildVersions,
     "chooseDrawing (platform/gtk/gl_path.cpp), by TORVEL_WEBKIT_MAJOR and TORVEL_WEBKIT_MINOR",
     "Where OpenGL is kept out, WebKitGTK 2.52 and later still ask, as the first view is made, "
     "whether frames could come over as graphics buffers (DMA-BUF), and set OpenGL up in the "
     "program's process to find out: the software rasteriser's threads and memory, for "
     "nothing. WEBKIT_DISABLE_DMABUF_RENDERER=1 is set before the engine's module is loaded.",
     "WebKitGTK 2.52 and later; the program decides before it loads the engine, so it goes by "
     "the version built against.",
     "When the engine no longer sets OpenGL up to ask where it draws without it."},
    {"gtk48-token", FaultGate::buildVersions,
     "forwardActivationToken, useActivationToken (platform/gtk/activation_token.cpp), by "
     "GTK_CHECK_VERSION(4, 10, 0)",
     "GTK 4.8 puts an activation's startup id on the default display, for the first window it "
     "presents, and reads only \"desktop-startup-id\"; 4.10 and later read "
     "\"activation-token\" first and give a token only to the window it is set on.",
     "GTK 4.8 (Debian 12) and 4.18 (Debian 13), under sway.",
     "When the oldest GTK the program builds against is 4.10."},
    {"css-from-string", FaultGate::buildVersions,
     "addCss (platform/gtk/window_setup.cpp), by GTK_CHECK_VERSION(4, 12, 0)",
     "GTK 4.12 deprecates gtk_css_provider_load_from_data, which the build, failing on "
     "warnings, then rejects; its replacement, gtk_css_provider_load_from_string, does not "
     "exist before 4.12.",
     "GTK 4.8 (Debian 12) and 4.18 (Debian 13).",
     "When the oldest GTK the program builds against is 4.12."},
    {"x11-deprecated", FaultGate::buildVersions, "platform/gtk/x11.h",
     "GTK 4.18 marks its whole X11 API deprecated with nothing in its place, while X11 stays a "
     "supported display: the deprecation is set aside for the program's three X11 calls alone.",
     "GTK 4.18 (Debian 13).",
     "When GTK gives these calls a replacement, or the program no longer supports X11."},
    {"desktop-maximized", FaultGate::none, "ServiceWindow's followState (service_window.cpp)",
     "gtk_window_is_maximized() answers what the window asked for before it was shown, even "
     "where the desktop never maximized it: the program reads the desktop's word, the "
     "surface's state, instead.",
     "GTK 4.8 and 4.18 under sway.",
     "When gtk_window_is_maximized() follows the desktop on every GTK the program runs on."},
};

}  // namespace

std::span<const Workaround> workarounds() {
  return registry;
}

bool preparedViewCrashes(GdkDisplay* display) {
  return onWayland(display);
}

// Each fault is looked for in the tests (TORVEL_ENGINE_MENDS=off) on every release the program
// is tested on. Debian 12 (GStreamer 1.22, WebKitGTK 2.50, cairo 1.16) has them all; Debian 13
// (GStreamer 1.26, WebKitGTK 2.54, cairo 1.18) has cairo's, and the seek's cannot be shown gone.
// Where the release that mended one is not known, the line is drawn at the first release
// measured without it: a workaround costs a correct engine little, a missing one costs a viewer
// the film. The evidence for each line is its entry in the registry above.
EngineFaults faultsOf(const EngineVersions& v) {
  EngineFaults faults;
  faults.abortForgetsInitSegment = v.gstreamer < Version{1, 23, 1};
  faults.newTrackIdFails = v.gstreamer < Version{1, 26, 0};
  // A hung process is beyond the repeat's reach, which costs nothing until a seek hangs.
  faults.earlySeekHangs = true;
  faults.emptyTrackNeverLoads = v.webkit < Version{2, 54, 0};
  faults.pauseKeepsInhibition = v.webkit < Version{2, 54, 0};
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
    g_debug("%s", describe(versions, found, mended).c_str());
    return mended ? found : EngineFaults{};
  }();
  return faults;
}

std::string describe(const EngineVersions& v, const EngineFaults& f, bool mended) {
  const auto version = [](const Version& n) {
    return std::to_string(n.major) + "." + std::to_string(n.minor) + "." + std::to_string(n.micro);
  };
  std::string faults;
  for (const Workaround& w : registry) {
    if (w.found) {
      faults += std::string(faults.empty() ? "" : ", ") + w.name + (f.*w.found ? " yes" : " no");
    }
  }
  return "Engine: GStreamer " + version(v.gstreamer) + ", WebKitGTK " + version(v.webkit) +
         ", cairo " + version(v.cairo) + "; faults: " + faults +
         (mended ? "; mended" : "; left unmended (TORVEL_ENGINE_MENDS=off)");
}

}  // namespace torvel::platform::gtk
