#include "platform/gtk/media_check.h"

#include <gst/gst.h>

namespace torvel::platform::gtk {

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

}  // namespace torvel::platform::gtk
