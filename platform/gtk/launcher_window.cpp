#include "platform/gtk/launcher_window.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "app_id.h"
#include "platform/gtk/window_setup.h"

namespace torvel::platform::gtk {

namespace {

constexpr const char* launcherCaption = "TORVEL Launcher";
constexpr int launcherWidth = 960;
constexpr int launcherHeight = 540;

// CSS wants a dot before the decimals whatever the viewer's locale says (a Russian one says
// comma), so numbers are never formatted through the locale.
std::string cssNumber(double value) {
  char buffer[G_ASCII_DTOSTR_BUF_SIZE];
  return g_ascii_dtostr(buffer, sizeof buffer, value);
}

std::string colorCss(const Color& c) {
  return "rgba(" + std::to_string(c.red) + "," + std::to_string(c.green) + "," +
         std::to_string(c.blue) + "," + cssNumber(c.alpha / 255.0) + ")";
}

// The largest screen in device pixels: what a window covering one screen would need.
std::pair<int, int> largestScreen(GdkDisplay* display) {
  int width = 0;
  int height = 0;
  GListModel* monitors = gdk_display_get_monitors(display);
  for (guint i = 0; i < g_list_model_get_n_items(monitors); ++i) {
    g_autoptr(GdkMonitor) monitor = GDK_MONITOR(g_list_model_get_item(monitors, i));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    width = std::max(width, area.width * scale);
    height = std::max(height, area.height * scale);
  }
  return {width, height};
}

// A picture asset is shipped at full size and, for screens that cannot show more, as a
// 1920 x 1080 rendition in a folder of that name beside it. Only one of them is ever decoded.
std::string pictureResource(const std::string& asset, GdkDisplay* display) {
  const std::string full = std::string(resourcePrefix) + asset;
  const auto [width, height] = largestScreen(display);
  if (width == 0 || width > 1920 || height > 1080) {
    return full;
  }
  const auto slash = full.rfind('/');
  const std::string small = full.substr(0, slash) + "/1920x1080" + full.substr(slash);
  return g_resources_get_info(small.c_str(), G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr, nullptr,
                              nullptr)
             ? small
             : full;
}

// A widget's direction does not pass to its children; each of them is set.
void setDirection(Gtk::Widget& widget, Gtk::TextDirection direction) {
  widget.set_direction(direction);
  for (Gtk::Widget* child = widget.get_first_child(); child; child = child->get_next_sibling()) {
    setDirection(*child, direction);
  }
}

// Gives the memory the process has freed back to the system, a second from now.
// The C library keeps freed memory for reuse: after a burst of work that will not come again
// (the launcher's picture, once the launcher is hidden), that is megabytes kept for nothing.
void returnFreedMemorySoon() {
#ifdef __GLIBC__
  // A second later, not as the next thing: the trim walks the whole heap, and what has just
  // been asked of the display (a window hidden) must not wait behind it.
  g_timeout_add_seconds_full(
      G_PRIORITY_LOW, 1,
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr, nullptr);
#endif
}

bool desktopPrefersDark(GtkSettings* settings) {
  gboolean preferDark = FALSE;
  g_autofree gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  const bool darkTheme = theme && g_str_has_suffix(theme, "-dark");
  return preferDark || darkTheme;
}

}  // namespace

LauncherWindow::LauncherWindow(const Glib::RefPtr<Gtk::Application>& app,
                               std::function<void()> onClose) {
  window.set_title(launcherCaption);
  window.set_default_size(launcherWidth, launcherHeight);
  // Once hidden, the launcher no longer holds the application: the service windows do, and
  // the ending holds it itself.
  gtk_window_set_application(window.gobj(), app->gobj());
  blockDeveloperTools(window.gobj());
  window.signal_map().connect([this] { restorePicture(); });
  window.signal_close_request().connect(
      [onClose = std::move(onClose)] {
        // Closing the launcher ends the application; the window goes once the loop stops.
        onClose();
        return true;
      },
      false);
}

void LauncherWindow::retire() {
  retired = true;
  window.set_visible(false);
}

void LauncherWindow::reopen(const Glib::RefPtr<Gtk::Application>& app) {
  retired = false;
  // Hidden, the window left the application; back in it, it keeps the application running.
  gtk_window_set_application(window.gobj(), app->gobj());
  window.present();
  // As when first shown: the button waits for the viewer to Tab to it.
  window.unset_focus();
}

void LauncherWindow::hide() {
  window.set_visible(false);
  dropPicture();
  returnFreedMemorySoon();
}

// While the launcher is hidden its decoded picture, megabytes of pixels, is let go; it comes
// back should the launcher be shown again.
void LauncherWindow::dropPicture() {
  if (picture) {
    picture->set_paintable(nullptr);
  }
}

void LauncherWindow::restorePicture() {
  if (picture && !picture->get_paintable()) {
    picture->set_resource(pictureName);
  }
}

void LauncherWindow::show(const AppShell& shell) {
  GtkSettings* settings = gtk_settings_get_for_display(window.get_display()->gobj());
  const bool dark = shell.hasDarkTheme &&
                    (shell.themeMode == ThemeMode::dark ||
                     (shell.themeMode == ThemeMode::system && desktopPrefersDark(settings)));
  // Set by the program, these outrank the desktop's settings, also when those change later.
  g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", dark,
               nullptr);
  if (!shell.title.empty()) {
    window.set_title(shell.title);
  }
  window.set_child(*buildPage(shell.home));
  if (shell.supportedLocales == std::vector<std::string>{"en-US"}) {
    // The launcher is laid out for English only: left to right whatever the desktop's
    // language. Only the launcher: the service window and the engine's own texts (menus,
    // dialogs) follow the viewer's language, so the process's locale is left alone.
    setDirection(window, Gtk::TextDirection::LTR);
  }
  window.present();
  if (!shell.home.button.autofocus) {
    // GTK focuses the first focusable widget when a window is shown; the button must wait
    // for the viewer to Tab to it, so that a stray Enter does not start the service.
    window.unset_focus();
  }
}

Gtk::Widget* LauncherWindow::buildPage(const Page& page) {
  auto* overlay = Gtk::make_managed<Gtk::Overlay>();
  // Controls laid over a picture take the theme's on-picture styling: its flat-button hover
  // and press are translucent dark, where the plain ones are opaque light grey under which a
  // white label all but disappears.
  overlay->add_css_class("osd");

  const BackgroundPicture& bg = page.background;
  picture = Gtk::make_managed<Gtk::Picture>();
  pictureName = pictureResource(bg.asset, window.get_display()->gobj());
  picture->set_resource(pictureName);
  picture->set_content_fit(bg.fit == ContentFit::cover     ? Gtk::ContentFit::COVER
                           : bg.fit == ContentFit::contain ? Gtk::ContentFit::CONTAIN
                                                           : Gtk::ContentFit::FILL);
  // Without this the picture's natural size would be the window's minimum size.
  picture->set_can_shrink(true);
  picture->set_halign(bg.centred ? Gtk::Align::FILL : Gtk::Align::START);
  picture->set_valign(bg.centred ? Gtk::Align::FILL : Gtk::Align::START);
  picture->set_opacity(bg.opacity);
  picture->set_hexpand(true);
  picture->set_vexpand(true);
  overlay->set_child(*picture);

  const BottomTextButton& wanted = page.button;
  auto* button = Gtk::make_managed<Gtk::Button>(wanted.label);
  button->add_css_class("flat");
  button->add_css_class("torvel-page-button");
  button->set_halign(Gtk::Align::CENTER);
  button->set_valign(Gtk::Align::END);
  button->set_margin_bottom(wanted.bottomMargin);
  button->set_sensitive(wanted.enabled);
  button->set_overflow(wanted.clipContent ? Gtk::Overflow::HIDDEN : Gtk::Overflow::VISIBLE);
  if (auto* label = dynamic_cast<Gtk::Label*>(button->get_child())) {
    label->set_overflow(wanted.clipContent ? Gtk::Overflow::HIDDEN : Gtk::Overflow::VISIBLE);
  }
  if (wanted.onPressed) {
    button->signal_clicked().connect(wanted.onPressed);
  }
  overlay->add_overlay(*button);

  const std::string css =
      "button.torvel-page-button label { color: " + colorCss(wanted.labelColor) +
      "; font-size: " + cssNumber(wanted.fontSize) + "px; }";
  addCss(window.get_display()->gobj(), css.c_str());
  return overlay;
}

}  // namespace torvel::platform::gtk
