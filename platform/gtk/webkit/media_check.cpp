#include "platform/gtk/webkit/media_check.h"

#include <gst/gst.h>
#include <webkit/webkit.h>

#include <string>
#include <utility>

#include "platform/gtk/report.h"
#include "platform/gtk/webkit/page_scripts.h"

namespace torvel::platform::gtk {

namespace {

void reportUnplayableMedia(JSCValue* value) {
  // Once a run: what the line says about this machine's decoders does not change, and pages
  // can fail videos by the hundred, each of which would look through GStreamer's registry again.
  static bool reported = false;
  if (std::exchange(reported, true)) {
    return;
  }
  // The text comes from the page: quoted, and cut short, before it reaches the terminal.
  g_autofree char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  if (message.size() > 200) {
    message.resize(200);
  }
  g_autofree char* quoted = g_strescape(message.c_str(), nullptr);
  const std::string missing = missingDecoders();
  report(
      "a video could not be played (\"%s\"). %s%s. Installing gstreamer1.0-libav and "
      "gstreamer1.0-plugins-bad usually helps",
      quoted, missing.empty() ? "Every common format has a decoder here" : "No decoder for ",
      missing.c_str());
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

ScriptReceiver unplayableMediaReceiver() {
  return {"torvelMedia", G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
            reportUnplayableMedia(value);
          }),
          nullptr};
}

}  // namespace torvel::platform::gtk
