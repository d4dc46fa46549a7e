#include "platform/gtk/webkit/state_keeper.h"

#include "platform/gtk/webkit/service_window.h"
#include "platform/gtk/x11.h"

namespace torvel::platform::gtk {

namespace {

// The largest area a window of the display may take: the work area of an X11 monitor, which the
// desktop's panels leave free; under Wayland, which tells a program no such thing, the whole
// monitor. Of several monitors, the largest: where a new window goes is the desktop's choice,
// unknown until it is shown, and a window kept from the large one stays as large there.
std::optional<GdkRectangle> largestWorkArea(GdkDisplay* display) {
  std::optional<GdkRectangle> largest;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0, count = g_list_model_get_n_items(monitors); i < count; ++i) {
    g_autoptr(GdkMonitor) monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle area{};
#ifdef GDK_WINDOWING_X11
    if (GDK_IS_X11_MONITOR(monitor)) {
      area = x11::workArea(monitor);
    } else
#endif
    {
      gdk_monitor_get_geometry(monitor, &area);
    }
    if (area.width > 0 && area.height > 0 &&
        (!largest || long{area.width} * area.height > long{largest->width} * largest->height)) {
      largest = area;
    }
  }
  return largest;
}

}  // namespace

void StateKeeper::read(const ServiceWindowSettings& settings) {
  if (!kept) {
    kept.emplace(windowStatePath(), WindowState{settings.width, settings.height, false, 1.0});
  }
}

WindowState StateKeeper::startState(const ServiceWindowSettings& settings, WindowKind kind,
                                    GdkDisplay* display) {
  read(settings);
  WindowState start = kept->state();
  if (kind == WindowKind::openedByPage) {
    start.width = settings.width;
    start.height = settings.height;
    start.maximized = false;
  }
  if (auto area = largestWorkArea(display)) {
    start = fittedInto(start, area->width, area->height);
  }
  return start;
}

void StateKeeper::keepStateOf(const ServiceWindow& window) {
  if (window.kind() != WindowKind::handOff || !kept) {
    return;
  }
  if (auto state = window.normalState()) {
    kept->keepWindow(state->width, state->height, state->maximized);
    handOffKept = true;
  }
}

void StateKeeper::keepZoom(double zoom) {
  if (kept) {
    kept->keepZoom(zoom);
  }
}

void StateKeeper::runEndsWith(const ServiceWindow* open) {
  if (!handOffKept && open) {
    keepStateOf(*open);
  }
}

void StateKeeper::save() {
  if (kept) {
    kept->save();
  }
}

}  // namespace torvel::platform::gtk
