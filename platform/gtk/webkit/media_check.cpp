#include "platform/gtk/webkit/media_check.h"

#include <gst/gst.h>
#include <webkit/webkit.h>

#include <string>
#include <utility>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {

namespace {

// Tells the program when the engine could not play a video, which may be for want of a
// decoder; not when the video's file could not be fetched, which the engine reports the same
// way (a missing file is "not supported" too). Fetching the same address tells: a fetch that
// fails, or a file of the page's own site that answers with an error status, is the network's
// doing. Another site's answer is opaque to the page, so an error status there goes unseen.
// The fetch is dropped once its answer's head is in.
constexpr const char* mediaWatchScript = R"js(document.addEventListener('error', async (e) => {
  const media = e.target;
  if (!(media instanceof HTMLMediaElement) || !media.error) return;
  if (media.error.code !== MediaError.MEDIA_ERR_DECODE &&
      media.error.code !== MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED) return;
  const message = String(media.error.message || '');
  const source = media.currentSrc;
  if (media.error.code === MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED && /^https?:/.test(source)) {
    const stop = new AbortController();
    try {
      const sameSite = new URL(source).origin === location.origin;
      const answer = await fetch(source, {mode: sameSite ? 'same-origin' : 'no-cors',
                                          credentials: 'include', cache: 'no-store',
                                          signal: stop.signal});
      stop.abort();
      if (sameSite && !answer.ok) return;
    } catch (error) {
      return;
    }
  }
  window.webkit.messageHandlers.torvelMedia.postMessage(message);
}, true);)js";

void reportUnplayableMedia(JSCValue* value) {
  // Once a run: what the line says about this machine's decoders does not change, and pages
  // can fail videos by the hundred, each of which would look through GStreamer's registry again.
  static bool reported = false;
  if (std::exchange(reported, true)) {
    return;
  }
  // The text comes from the page: quoted, and cut short, before it reaches the terminal.
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message.size() > 200) {
    message.resize(200);
  }
  char* quoted = g_strescape(message.c_str(), nullptr);
  const std::string missing = missingDecoders();
  report(
      "a video could not be played (\"%s\"). %s%s. Installing gstreamer1.0-libav and "
      "gstreamer1.0-plugins-bad usually helps",
      quoted, missing.empty() ? "Every common format has a decoder here" : "No decoder for ",
      missing.c_str());
  g_free(quoted);
}

}  // namespace

std::string missingDecoders() {
  struct Format {
    const char* caps;
    const char* name;
  };
  static constexpr Format formats[] = {
      {"video/x-h264", "H.264"}, {"video/x-h265", "H.265"},
      {"video/x-vp8", "VP8"},    {"video/x-vp9", "VP9"},
      {"video/x-av1", "AV1"},    {"audio/mpeg, mpegversion=(int)4", "AAC"},
      {"audio/x-opus", "Opus"},
  };
  // Only reached when the engine reports a missing plugin, so start-up pays nothing for it.
  if (!gst_init_check(nullptr, nullptr, nullptr)) {
    return {};
  }
  GList* decoders =
      gst_element_factory_list_get_elements(GST_ELEMENT_FACTORY_TYPE_DECODER, GST_RANK_MARGINAL);
  std::string missing;
  for (const Format& f : formats) {
    GstCaps* caps = gst_caps_from_string(f.caps);
    GList* able = gst_element_factory_list_filter(decoders, caps, GST_PAD_SINK, FALSE);
    if (!able) {
      missing += missing.empty() ? "" : ", ";
      missing += f.name;
    }
    gst_plugin_feature_list_free(able);
    gst_caps_unref(caps);
  }
  gst_plugin_feature_list_free(decoders);
  return missing;
}

void watchUnplayableMedia(PageScripts& scripts) {
  // On the service's pages: the line is about its videos, and the fetch that tells a missing
  // file is the program's, which other sites did not ask for.
  scripts.watch("torvelMedia",
                {mediaWatchScript, ScriptWorld::program, ScriptFrames::all, ScriptSites::service},
                G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                  reportUnplayableMedia(value);
                }),
                nullptr);
}

}  // namespace torvel::platform::gtk
