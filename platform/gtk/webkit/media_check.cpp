#include "platform/gtk/webkit/media_check.h"

#include <gst/gst.h>
#include <webkit/webkit.h>

#include <string>

#include "platform/gtk/webkit/page_watch.h"

namespace torvel::platform::gtk {

namespace {

// Tells the program when the engine could not play a video because no decoder handles it.
constexpr const char* mediaWatchScript = R"js(document.addEventListener('error', (e) => {
  const media = e.target;
  if (!(media instanceof HTMLMediaElement) || !media.error) return;
  if (media.error.code !== MediaError.MEDIA_ERR_DECODE &&
      media.error.code !== MediaError.MEDIA_ERR_SRC_NOT_SUPPORTED) return;
  window.webkit.messageHandlers.torvelMedia.postMessage(String(media.error.message || ''));
}, true);)js";

void reportUnplayableMedia(JSCValue* value) {
  // The text comes from the page: quoted, and cut short, before it reaches the terminal.
  char* text = jsc_value_to_string(value);
  std::string message = text ? text : "";
  g_free(text);
  if (message.size() > 200) {
    message.resize(200);
  }
  char* quoted = g_strescape(message.c_str(), nullptr);
  const std::string missing = missingDecoders();
  g_printerr(
      "TORVEL Launcher: a video could not be played (\"%s\"). %s%s. Installing "
      "gstreamer1.0-libav and gstreamer1.0-plugins-bad usually helps.\n",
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

void watchUnplayableMedia(WebKitUserContentManager* content) {
  addPageWatch(content, "torvelMedia", mediaWatchScript, true,
               G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, gpointer) {
                 reportUnplayableMedia(value);
               }),
               nullptr);
}

}  // namespace torvel::platform::gtk
