#include "platform/gtk/webkit/link_clicks.h"

#include <webkit/webkit.h>

#include <utility>

namespace torvel::platform::gtk {

ScriptReceiver LinkClicks::receiver() {
  static constexpr auto clicked = +[](WebKitUserContentManager*, JSCValue* value, gpointer data) {
    if (!jsc_value_is_string(value)) {
      return;
    }
    g_autofree char* address = jsc_value_to_string(value);
    static_cast<LinkClicks*>(data)->last = Click{address, g_get_monotonic_time()};
  };
  return {"torvelLink", G_CALLBACK(clicked), this};
}

bool LinkClicks::take(std::string_view address) {
  // The click's report comes just before the navigation it starts; an older one is of a click
  // whose navigation the page stopped.
  constexpr gint64 freshMicroseconds = 2 * G_USEC_PER_SEC;
  const Click click = std::exchange(last, {});
  return !click.address.empty() && click.address == address &&
         g_get_monotonic_time() - click.time < freshMicroseconds;
}

}  // namespace torvel::platform::gtk
