#include "platform/gtk/engine_module.h"

#include <gmodule.h>

#include <stdexcept>
#include <vector>

#include "platform/gtk/pages_display.h"
#include "platform/gtk/sandbox_check.h"

namespace torvel::platform::gtk {

namespace {

// Where the module is: beside the executable in a build tree, in the library folder of the
// installed tree. Both are found from the executable's own path, never from the environment.
std::vector<std::string> moduleCandidates(const std::string& name) {
  std::vector<std::string> found;
  g_autofree char* exe = g_file_read_link("/proc/self/exe", nullptr);
  if (!exe) {
    return found;
  }
  g_autofree char* dir = g_path_get_dirname(exe);
  g_autofree char* beside = g_build_filename(dir, name.c_str(), nullptr);
  g_autofree char* installed =
      g_build_filename(dir, "..", "lib", "torvel-launcher", name.c_str(), nullptr);
  found = {beside, installed};
  return found;
}

}  // namespace

EngineModule::~EngineModule() {
  engine.reset();
  // The module stays mapped: the engine keeps threads and types of its own until exit.
}

std::string EngineModule::load() {
  if (engine) {
    return {};
  }
  std::string why = "the browser-engine module " + moduleName + " was not found";
  for (const std::string& path : moduleCandidates(moduleName)) {
    if (!g_file_test(path.c_str(), G_FILE_TEST_EXISTS)) {
      continue;
    }
    // Lazily bound: the engine's libraries have tens of thousands of symbols, most of which
    // this program never calls.
    module = g_module_open(path.c_str(),
                           static_cast<GModuleFlags>(G_MODULE_BIND_LOCAL | G_MODULE_BIND_LAZY));
    if (!module) {
      why = std::string("the browser-engine module cannot be loaded: ") + g_module_error();
      continue;
    }
    gpointer entry = nullptr;
    if (!g_module_symbol(module, TORVEL_ENGINE_SYMBOL, &entry) || !entry) {
      why = "the browser-engine module " + path + " has no entry point";
      g_module_close(module);
      module = nullptr;
      continue;
    }
    g_module_make_resident(module);
    engine.reset(reinterpret_cast<TorvelMakeEngine>(entry)(&host));
    return {};
  }
  return why;
}

std::string EngineModule::pagesProblem() {
  if (std::string why = pagesDisplayProblem(); !why.empty()) {
    return why;
  }
  if (!sandboxWorks) {
    // Asked again on every click until it works: the viewer may allow it in the meantime.
    // Without its sandbox the engine would abort the whole program; it is never run without.
    if (const std::string why = sandboxProblem(); !why.empty()) {
      return "the browser engine's sandbox cannot start: " + why +
             ". Pages are only ever shown in that sandbox";
    }
    sandboxWorks = true;
  }
  return {};
}

void EngineModule::prepare(const ServiceWindowSettings& settings) {
  preparing = settings;
  auto later = [this] { prepareTimer.soon(G_PRIORITY_LOW, [this] { prepareNow(); }); };
  GList* windows = gtk_application_get_windows(host.app);
  GdkFrameClock* clock = windows ? gtk_widget_get_frame_clock(GTK_WIDGET(windows->data)) : nullptr;
  if (!clock) {
    later();
    return;
  }
  firstFrameDrawn = std::move(later);
  firstFrame.connect(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer self) {
                       auto* module = static_cast<EngineModule*>(self);
                       // Only the first frame: the clock paints for as long as the window is up.
                       module->firstFrame.disconnectAll();
                       if (auto drawn = std::exchange(module->firstFrameDrawn, nullptr)) {
                         drawn();
                       }
                     }),
                     this);
}

void EngineModule::prepareNow() {
  // Quietly: a click says what is wrong, where the viewer asked for something.
  if (refusing || !preparing || !pagesProblem().empty() || !load().empty()) {
    return;
  }
  engine->prepare(*std::exchange(preparing, std::nullopt));
}

async::Future<std::shared_ptr<WebViewWindow>> EngineModule::create(
    const ServiceWindowSettings& settings) {
  if (refusing) {
    // A page process started now would be cut off half-way when the application quits.
    unanswered.emplace_back();
    return unanswered.back().future();
  }
  auto promise = std::make_shared<async::Promise<std::shared_ptr<WebViewWindow>>>();
  auto future = promise->future();
  // What stands in the way reaches the click's hand-off, which says it once.
  if (const std::string why = pagesProblem(); !why.empty()) {
    promise->setError(std::make_exception_ptr(std::runtime_error(why)));
    return future;
  }
  if (const std::string why = load(); !why.empty()) {
    promise->setError(std::make_exception_ptr(std::runtime_error(why)));
    return future;
  }
  engine->create(settings, [promise](std::shared_ptr<WebViewWindow> window, std::exception_ptr e) {
    if (e) {
      promise->setError(e);
    } else {
      promise->setValue(std::move(window));
    }
  });
  return future;
}

}  // namespace torvel::platform::gtk
