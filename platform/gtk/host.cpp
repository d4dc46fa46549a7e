#include "platform/gtk/host.h"

#include <glib-unix.h>
#include <gtkmm.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>

#include "platform/gtk/glib_loop.h"
#include "platform/gtk/gtk_util.h"
#include "platform/gtk/lazy_service_windows.h"

// Generated with the compiled-in assets; registered by hand because a static library's
// constructor would be dropped by the linker.
extern "C" void torvel_assets_register_resource(void);

namespace torvel::platform::gtk {

namespace {

constexpr const char* launcherCaption = "TORVEL Launcher";
constexpr int launcherWidth = 960;
constexpr int launcherHeight = 540;
constexpr guint shutdownGraceMs = 300;
// While the application ends: how often it looks whether every page has started, and for how
// long at most it waits for that.
constexpr guint pagePollMs = 50;
constexpr gint64 pageStartWaitMs = 5000;

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// Done before the toolkit reads its environment.
void prepareProcess() {
  // The engine's remote inspector starts from these whatever the view's settings say.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
  // GTK_THEME overrides every theme setting the program makes, and the launcher is always light.
  g_unsetenv("GTK_THEME");
  torvel_assets_register_resource();
  // The window class the desktop matches against the desktop entry's StartupWMClass.
  g_set_prgname(applicationId);
}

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
    auto* monitor = static_cast<GdkMonitor*>(g_list_model_get_item(monitors, i));
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    const int scale = gdk_monitor_get_scale_factor(monitor);
    width = std::max(width, area.width * scale);
    height = std::max(height, area.height * scale);
    g_object_unref(monitor);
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

bool desktopPrefersDark(GtkSettings* settings) {
  gboolean preferDark = FALSE;
  gchar* theme = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &preferDark, "gtk-theme-name", &theme,
               nullptr);
  const bool darkTheme = theme && g_str_has_suffix(theme, "-dark");
  g_free(theme);
  return preferDark || darkTheme;
}

class GtkHost;

// The window-management link: controls the launcher window on the host's behalf.
class LauncherLink : public WindowManager {
 public:
  explicit LauncherLink(GtkHost& host) : host(host) {}
  ~LauncherLink() override {
    if (pendingHide != 0) {
      g_source_remove(pendingHide);
    }
  }
  LauncherLink(const LauncherLink&) = delete;
  LauncherLink& operator=(const LauncherLink&) = delete;
  async::Future<void> ensureInitialized() override;
  void hide() override;
  void close() override;

 private:
  GtkHost& host;
  guint pendingHide = 0;
};

class GtkHost final : public Toolkit {
 public:
  explicit GtkHost(StartUp startUp)
      : startUp(std::move(startUp)),
        app(Gtk::Application::create(applicationId)),
        webViews(app->gobj(), TORVEL_WEBKIT_MODULE) {}

  int run() {
    app->signal_activate().connect([this] { activate(); });
    // Logging out, Ctrl+C in a terminal and kill end the launcher as closing it does, so the
    // engine gets to write the viewer's profile out.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            static_cast<GtkHost*>(self)->endApplication();
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    // No command line reaches GApplication: it would otherwise act on --help and its own options.
    const int appStatus = app->run(0, nullptr);
    return status != 0 ? status : appStatus;
  }

  // The launcher window while it is open (shown or hidden), else null.
  Gtk::Window* launcherWindow() const { return ended ? nullptr : launcher.get(); }

  // While the launcher is hidden its decoded picture, megabytes of pixels, is let go; it
  // comes back should the launcher be shown again.
  void dropPicture() {
    if (pictureWidget) {
      pictureWidget->set_paintable(nullptr);
    }
  }
  void restorePicture() {
    if (pictureWidget && !pictureWidget->get_paintable()) {
      pictureWidget->set_resource(pictureName);
    }
  }

  void ensureInitialized() override {
    if (!gtk_is_initialized()) {
      throw std::runtime_error("the GTK binding is not initialised");
    }
  }

  void runApp(std::unique_ptr<StatefulComponent> component) override {
    root = std::move(component);
    state = root->createState();
    show(state->build());
  }

  void spawn(async::Task<void> sequence) override { sequences.spawn(std::move(sequence)); }

  void endApplication() {
    if (ended) {
      return;
    }
    ended = true;
    // Every window goes from the screen now; the pages stay a moment, so that what they
    // stored last is written out, then close. The engine's processes get another moment to
    // see their pages close and end in order: ended at once, a page process still starting
    // up finds its connections cut and logs criticals.
    webViews.refuseNewWindows();
    webViews.hideAll();
    launcher->set_visible(false);
    if (!webViews.started()) {
      // No page ever ran: nothing to write out and no engine to wait for.
      app->quit();
      return;
    }
    // Held: otherwise the application ends by itself the moment its last window is
    // destroyed (the hidden launcher does not count), and the engine's processes get no
    // moment at all.
    app->hold();
    closeBy = g_get_monotonic_time() + (pageSaveMs + pageStartWaitMs) * G_TIME_SPAN_MILLISECOND;
    g_timeout_add(
        pageSaveMs,
        +[](gpointer self) -> gboolean {
          g_timeout_add(
              pagePollMs,
              +[](gpointer self) -> gboolean {
                auto* host = static_cast<GtkHost*>(self);
                // A page process still starting up when the program quits finds its connections
                // cut half-way and logs criticals: the pages close once they have all started.
                if (!host->webViews.pagesStarted() && g_get_monotonic_time() < host->closeBy) {
                  return G_SOURCE_CONTINUE;
                }
                host->webViews.closeAll();
                g_timeout_add(
                    shutdownGraceMs,
                    +[](gpointer self) -> gboolean {
                      static_cast<GtkHost*>(self)->finishEnding();
                      return G_SOURCE_REMOVE;
                    },
                    self);
                return G_SOURCE_REMOVE;
              },
              self);
          return G_SOURCE_REMOVE;
        },
        this);
  }

 private:
  // The pages are closed and the engine has had its moment: quit, or start over when the
  // viewer asked for the launcher meanwhile.
  void finishEnding() {
    if (!std::exchange(relaunchWanted, false)) {
      app->quit();
      return;
    }
    // Hand-offs of the previous run still waiting would hide or close the new launcher.
    sequences.clear();
    webViews.acceptNewWindows();
    ended = false;
    // Hidden, the launcher left the application; back in it, it keeps the application running.
    gtk_window_set_application(launcher->gobj(), app->gobj());
    launcher->present();
    launcher->unset_focus();
    app->release();
  }

  static void reportUncaught(std::exception_ptr error) {
    g_warning("Uncaught asynchronous error: %s", describe(error).c_str());
  }

  void activate() {
    if (ended) {
      // Started again while this run is ending. The start was handed here because this
      // process still owns the application's name, and the viewer expects a launcher. Giving
      // up the name early would let a second process open the same profile while this one's
      // engine is still writing it; so this run finishes ending, then shows its launcher again
      // instead of quitting.
      relaunchWanted = status == 0;
      return;
    }
    if (launcher) {
      // Started again while running: bring forward what the viewer is looking at.
      if (launcherWindow() && launcher->get_visible()) {
        launcher->present();
      } else if (GtkWindow* service = webViews.newest()) {
        gtk_window_present(service);
      }
      return;
    }
    launcher = std::make_unique<Gtk::Window>();
    launcher->set_title(launcherCaption);
    launcher->set_default_size(launcherWidth, launcherHeight);
    // The C call keeps the window in the application while it is hidden; gtkmm's add_window
    // would drop it on hide and end the application with the service window still open.
    gtk_window_set_application(launcher->gobj(), app->gobj());
    blockInspector(launcher->gobj());
    launcher->signal_map().connect([this] { restorePicture(); });
    launcher->signal_close_request().connect(
        [this] {
          // Closing the launcher ends the application; teardown happens once the loop stops.
          endApplication();
          return true;
        },
        false);
    sequences.spawn(startApplication());
  }

  async::Task<void> startApplication() {
    try {
      co_await startUp(platform);
    } catch (...) {
      reportUncaught(std::current_exception());
      g_printerr("TORVEL Launcher could not start; see the message above.\n");
      status = 1;
      endApplication();
    }
  }

  void show(const AppShell& shell) {
    GtkSettings* settings = gtk_settings_get_for_display(launcher->get_display()->gobj());
    const bool dark = shell.hasDarkTheme &&
                      (shell.themeMode == ThemeMode::dark ||
                       (shell.themeMode == ThemeMode::system && desktopPrefersDark(settings)));
    // Set by the program, these outrank the desktop's settings, also when those change later.
    g_object_set(settings, "gtk-theme-name", "Adwaita", "gtk-application-prefer-dark-theme", dark,
                 nullptr);
    if (!shell.title.empty()) {
      launcher->set_title(shell.title);
    }
    launcher->set_child(*buildPage(shell.home));
    if (shell.supportedLocales == std::vector<std::string>{"en-US"}) {
      // The launcher is laid out for English only: left to right whatever the desktop's
      // language. Only the launcher: the service window and the engine's own texts (menus,
      // dialogs) follow the viewer's language, so the process's locale is left alone.
      setDirection(*launcher, Gtk::TextDirection::LTR);
    }
    launcher->present();
    if (!shell.home.button.autofocus) {
      // GTK focuses the first focusable widget when a window is shown; the button must wait
      // for the viewer to Tab to it, so that a stray Enter does not start the service.
      launcher->unset_focus();
    }
  }

  Gtk::Widget* buildPage(const Page& page) {
    auto* overlay = Gtk::make_managed<Gtk::Overlay>();
    // Controls laid over a picture take the theme's on-picture styling: its flat-button hover
    // and press are translucent dark, where the plain ones are opaque light grey under which a
    // white label all but disappears.
    overlay->add_css_class("osd");

    const BackgroundPicture& bg = page.background;
    auto* picture = Gtk::make_managed<Gtk::Picture>();
    pictureWidget = picture;
    pictureName = pictureResource(bg.asset, launcher->get_display()->gobj());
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
    addCss(launcher->get_display()->gobj(), css.c_str());
    return overlay;
  }

  StartUp startUp;
  // Continuations run on the GLib main loop from here on.
  GlibScheduler loopScheduler;
  async::SchedulerScope schedulerScope{loopScheduler};
  Glib::RefPtr<Gtk::Application> app;
  std::unique_ptr<Gtk::Window> launcher;
  Gtk::Picture* pictureWidget = nullptr;
  std::string pictureName;
  bool ended = false;
  bool relaunchWanted = false;
  gint64 closeBy = 0;
  int status = 0;
  LauncherLink link{*this};
  LazyServiceWindows webViews;
  GlibClock clock;
  Platform platform{*this, link, webViews, clock};
  std::unique_ptr<StatefulComponent> root;
  std::unique_ptr<ComponentState> state;
  // Declared last so that suspended sequences go first, while everything they use still exists.
  async::Scope sequences{reportUncaught};
};

async::Future<void> LauncherLink::ensureInitialized() {
  async::Promise<void> done;
  Gtk::Window* window = host.launcherWindow();
  if (!window) {
    done.setError(std::make_exception_ptr(std::runtime_error("there is no launcher window")));
    return done.future();
  }
  // Hiding and closing need the window's surface on the host's side.
  gtk_widget_realize(GTK_WIDGET(window->gobj()));
  if (!window->get_realized()) {
    done.setError(
        std::make_exception_ptr(std::runtime_error("the launcher window could not be realized")));
  } else {
    done.setValue();
  }
  return done.future();
}

void LauncherLink::hide() {
  if (pendingHide != 0) {
    return;
  }
  // Right after the input already queued is handled (input comes at the default priority):
  // clicks the viewer made on the button just before it disappears still count, rather than
  // being dropped with the unmapped window.
  pendingHide = g_idle_add_full(
      G_PRIORITY_DEFAULT + 1,
      +[](gpointer data) -> gboolean {
        auto* self = static_cast<LauncherLink*>(data);
        self->pendingHide = 0;
        if (Gtk::Window* window = self->host.launcherWindow()) {
          window->set_visible(false);
          self->host.dropPicture();
        }
        return G_SOURCE_REMOVE;
      },
      this, nullptr);
}

void LauncherLink::close() {
  if (Gtk::Window* window = host.launcherWindow()) {
    gtk_window_close(window->gobj());
  }
}

}  // namespace

int runHost(const StartUp& startUp) {
  prepareProcess();
  // GTK would print a bare warning and exit, or worse, abort later on: say plainly what is
  // missing while nothing has started yet.
  if (!gtk_init_check()) {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* x11 = g_getenv("DISPLAY");
    char* shown = g_strescape(wayland && *wayland ? wayland : x11 ? x11 : "", nullptr);
    g_printerr("TORVEL Launcher: cannot open the display%s%s%s; it needs a graphical session.\n",
               *shown ? " \"" : " (none is set)", shown, *shown ? "\"" : "");
    g_free(shown);
    return 1;
  }
  if (!g_getenv("GSK_RENDERER") && !hasHardwareGl(gdk_display_get_default())) {
    // Read when the first window is drawn. Programs the launcher starts inherit it, which
    // serves them as well on the same display.
    g_setenv("GSK_RENDERER", "cairo", TRUE);
  }
  GtkHost host(startUp);
  return host.run();
}

}  // namespace torvel::platform::gtk
