#include "platform/gtk/host.h"

#include <fcntl.h>
#include <glib-unix.h>
#include <gtkmm.h>
#include <unistd.h>
#ifdef GDK_WINDOWING_WAYLAND
#include <gdk/wayland/gdkwayland.h>
#endif

#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "app_id.h"
#include "platform/gtk/activation_token.h"
#include "platform/gtk/engine_module.h"
#include "platform/gtk/gl_path.h"
#include "platform/gtk/glib_loop.h"
#include "platform/gtk/launcher_link.h"
#include "platform/gtk/launcher_window.h"
#include "platform/gtk/pages_display.h"
#include "platform/gtk/profile_lock.h"
#include "platform/gtk/report.h"
#include "platform/gtk/window_setup.h"
#include "platform/gtk/x11.h"
#include "platform/gtk/xdg_folders.h"

// Generated with the compiled-in assets; registered by hand because a static library's
// constructor would be dropped by the linker.
extern "C" void torvel_assets_register_resource(void);

namespace torvel::platform::gtk {

namespace {

using std::chrono::milliseconds;

std::string describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown error";
  }
}

// A sequence that failed, a click's hand-off say, ends here: what it says is the line.
void reportUncaught(std::exception_ptr error) {
  report("%s", describe(error).c_str());
}

// A program started from a desktop entry or a service manager may find descriptor 0, 1 or 2
// closed. The next file or socket it opens would then take that number: the display's
// connection or the session bus as stderr, into which the first line written there (a page's
// process ended, say) would go, breaking it. Each closed one is opened on /dev/null first.
void openStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) {
      continue;
    }
    // The lowest free descriptor, which is this one: the lower ones are open by now.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd && opened >= 0) {
      close(opened);
    }
  }
}

// The engine's sandbox reaches the session bus through a proxy it starts on the bus's socket: a
// DBUS_SESSION_BUS_ADDRESS whose socket is not there makes that proxy fail, and the engine then
// aborts the program ("bwrap: Can't find source path", "Failed to fully launch dbus-proxy").
// Such an address is set aside, said once: GLib then looks for the bus where a desktop session
// keeps it ($XDG_RUNTIME_DIR/bus), and without one the program runs without a session bus.
void forgetMissingSessionBus() {
  const char* address = g_getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address == nullptr || *address == '\0') {
    return;
  }
  // Only an address all of whose entries name a socket file that is not there: any other the
  // engine and GLib handle themselves.
  bool missing = true;
  gchar** entries = g_strsplit(address, ";", -1);
  for (gchar** entry = entries; *entry != nullptr && missing; ++entry) {
    const char* path = g_str_has_prefix(*entry, "unix:") ? std::strstr(*entry, "path=") : nullptr;
    if (path == nullptr || (path != *entry + 5 && path[-1] != ',')) {
      missing = false;
      break;
    }
    const char* end = std::strchr(path, ',');
    const std::string escaped(path + 5, end ? end : path + std::strlen(path));
    char* socket = g_uri_unescape_string(escaped.c_str(), nullptr);
    missing = socket != nullptr && !g_file_test(socket, G_FILE_TEST_EXISTS);
    g_free(socket);
  }
  g_strfreev(entries);
  if (missing) {
    char* shown = g_strescape(address, nullptr);
    report("the session bus named by DBUS_SESSION_BUS_ADDRESS (%s) is not there; it is ignored",
           shown);
    g_free(shown);
    g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
}

// Done before the toolkit reads its environment.
void prepareProcess() {
  openStandardStreams();
  forgetMissingSessionBus();
  blockDeveloperTools();
  // GTK_THEME overrides every theme setting the program makes, and the launcher is always light.
  g_unsetenv("GTK_THEME");
  torvel_assets_register_resource();
  // The window class the desktop matches against the desktop entry's StartupWMClass.
  g_set_prgname(applicationId);
  // How the desktop names the program where it lists what plays: its media controls label the
  // engine's media player with it.
  g_set_application_name("TORVEL");
}

// Screen readers announce the program by the name GTK gives them, the program's name, which is
// the application id until then (prepareProcess()): viewers know it as TORVEL. GTK also names
// what it makes for the desktop after the program's name (under X11 each window's class, under
// Wayland the id of a window without an application), and the desktop matches those to the
// desktop entry by the application id: each window GTK makes is given the application id
// itself, under X11 as it is made (before the window manager sees it), under Wayland as it is
// shown.
void nameForScreenReaders() {
  // The native widget, a window or a popover, whose signal is emitted; null for other widgets.
  static constexpr auto surfaceOf = [](const GValue* params) -> GdkSurface* {
    auto* widget = static_cast<GObject*>(g_value_get_object(&params[0]));
    return GTK_IS_NATIVE(widget) ? gtk_native_get_surface(GTK_NATIVE(widget)) : nullptr;
  };
  // Runs on every emission of a widget's `signal`, once GTK's own handler is done.
  const auto onEvery = [](const char* signal, GSignalEmissionHook hook) {
    g_signal_add_emission_hook(g_signal_lookup(signal, GTK_TYPE_WIDGET), 0, hook, nullptr, nullptr);
  };
  // The widget class has its signals once it is made.
  g_type_class_unref(g_type_class_ref(GTK_TYPE_WIDGET));
  onEvery(
      "realize",
      +[](GSignalInvocationHint*, guint, [[maybe_unused]] const GValue* params,
          gpointer) -> gboolean {
#ifdef GDK_WINDOWING_X11
        if (GdkSurface* surface = surfaceOf(params); surface && GDK_IS_X11_SURFACE(surface)) {
          x11::setWindowClass(surface, applicationId);
        }
#endif
        return TRUE;
      });
  onEvery(
      "map",
      +[](GSignalInvocationHint*, guint, [[maybe_unused]] const GValue* params,
          gpointer) -> gboolean {
#ifdef GDK_WINDOWING_WAYLAND
        if (GdkSurface* surface = surfaceOf(params); surface && GDK_IS_WAYLAND_TOPLEVEL(surface)) {
          gdk_wayland_toplevel_set_application_id(GDK_TOPLEVEL(surface), applicationId);
        }
#endif
        return TRUE;
      });
  g_set_prgname(screenReaderName);
}

// The application's lifecycle: start-up, activations, signals, and the ending.
class Host final : public Toolkit, private EndingHost {
 public:
  Host(StartUp startUp, const MakeEnding& makeEnding, std::string dataHomeProblem)
      : startUp(std::move(startUp)),
        app(Gtk::Application::create(applicationId)),
        engine(EngineHost{app->gobj(), engineDrawsInSoftware, std::move(dataHomeProblem)},
               TORVEL_WEBKIT_MODULE),
        ending(makeEnding(*this, clock, endings, milliseconds(pageSaveMs))) {}

  int run() {
    app->signal_activate().connect([this] { activate(); });
    app->add_action(quitAction, [this] { ending->end(EndCause::closed); });
    // Logging out, Ctrl+C in a terminal and kill end the launcher as closing it does, so the
    // engine gets to write the viewer's profile out.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            static_cast<Host*>(self)->ending->end(EndCause::signal);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
    forwardActivationToken(G_APPLICATION(app->gobj()));
    // No command line reaches GApplication: it would otherwise act on --help and its own options.
    const int appStatus = app->run(0, nullptr);
    return status != 0 ? status : appStatus;
  }

  void requireInitialized() override {
    if (!gtk_is_initialized()) {
      throw std::runtime_error("the GTK binding is not initialised");
    }
  }

  void runApp(std::unique_ptr<StatefulComponent> component) override {
    root = std::move(component);
    state = root->createState();
    if (Gtk::Window* first = launcher->windowWhileOpen()) {
      useActivationToken(first->gobj());
    }
    launcher->show(state->build());
  }

  void spawn(async::Task<void> sequence) override { sequences.spawn(std::move(sequence)); }

 private:
  void activate() {
    // Started again while this run is ending. The start was handed here because this process
    // still owns the application's name, and the viewer expects a launcher. Giving up the name
    // early would let a second process open the same profile while this one's engine is still
    // writing it; so this run finishes ending, then shows its launcher again instead of
    // quitting, unless a signal or a failure ended it.
    if (ending->startedAgain()) {
      return;
    }
    if (launcher) {
      // Started again while running: bring forward what the viewer is looking at.
      if (launcher->shown()) {
        if (Gtk::Window* shown = launcher->windowWhileOpen()) {
          bringForward(shown->gobj());
        }
      } else if (GtkWindow* service = engine.newest()) {
        bringForward(service);
      }
      return;
    }
    if (profileLock.take() == ProfileLock::Taken::elsewhere) {
      report(
          "another run of TORVEL Launcher uses the profile (%s is held) and could not be "
          "reached through the session bus; this one ends",
          profileLock.path().c_str());
      status = 1;
      app->quit();
      return;
    }
    launcher = std::make_unique<LauncherWindow>(app, [this] { ending->end(EndCause::closed); });
    sequences.spawn(startApplication());
  }

  async::Task<void> startApplication() {
    try {
      co_await startUp(platform);
    } catch (...) {
      report("cannot start: %s", describe(std::current_exception()).c_str());
      status = 1;
      ending->end(EndCause::failed);
    }
  }

  void takeWindowsAway() override {
    engine.refuseNewWindows();
    engine.hideAll();
    if (launcher) {
      launcher->retire();
    }
  }
  bool engineStarted() const override { return engine.started(); }
  bool pagesOpened() const override { return engine.pagesOpened(); }
  bool pagesStarted() const override { return engine.pagesStarted(); }
  void closePages() override { engine.closeAll(); }
  void keepRunning() override { app->hold(); }
  void letRunningGo() override { app->release(); }
  void quit() override { app->quit(); }
  void startOver() override {
    // Hand-offs of the previous run still waiting would hide or close the new launcher.
    sequences.clear();
    engine.acceptNewWindows();
    launcher->reopen(app);
  }

  LauncherWindow* openLauncher() const {
    return launcher && launcher->windowWhileOpen() ? launcher.get() : nullptr;
  }

  StartUp startUp;
  // Continuations run on the GLib main loop from here on.
  GlibScheduler loopScheduler;
  async::SchedulerScope schedulerScope{loopScheduler};
  Glib::RefPtr<Gtk::Application> app;
  ProfileLock profileLock;
  std::unique_ptr<LauncherWindow> launcher;
  int status = 0;
  GtkLauncherLink link{[this] { return openLauncher(); }};
  EngineModule engine;
  GlibClock clock;
  Platform platform{*this, link, engine, clock};
  std::unique_ptr<StatefulComponent> root;
  std::unique_ptr<ComponentState> state;
  // Declared last so that suspended sequences go first, while everything they use still exists.
  async::Scope sequences{reportUncaught};
  // The ending is kept apart: starting over clears the other sequences from inside it.
  async::Scope endings{reportUncaught};
  std::unique_ptr<Ending> ending;
};

}  // namespace

int runHost(const StartUp& startUp, const MakeEnding& makeEnding) {
  prepareProcess();
  std::string dataHomeProblem = keepXdgFoldersSound();
  // Debug and informational messages too go to stderr, with the warnings, rather than to a
  // stdout that a log file or a pipe holds back in its buffer.
  g_log_writer_default_set_use_stderr(TRUE);
  keepSoftwareGlOut();
  const bool started = gtk_init_check();
  restoreGlSwitch();
  // GTK would print a bare warning and exit, or worse, abort later on: say plainly what is
  // missing while nothing has started yet.
  if (!started) {
    const char* wayland = g_getenv("WAYLAND_DISPLAY");
    const char* x11 = g_getenv("DISPLAY");
    g_autofree char* shown = g_strescape(wayland && *wayland ? wayland : x11 ? x11 : "", nullptr);
    report("cannot open the display%s%s%s; it needs a graphical session",
           *shown ? " \"" : " (none is set)", shown, *shown ? "\"" : "");
    return 1;
  }
  letPagesReachDisplay(gdk_display_get_default());
  nameForScreenReaders();
  chooseDrawing(gdk_display_get_default());
  Host host(startUp, makeEnding, std::move(dataHomeProblem));
  return host.run();
}

}  // namespace torvel::platform::gtk
