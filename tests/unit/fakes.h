// Hand-driven stand-ins for the platform: a loop with virtual time, and windows, link and
// toolkit that write what they are asked into one shared journal, so tests see the global order.
#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace torvel::testing {

using Journal = std::vector<std::string>;

class FakeLoop : public async::Scheduler, public platform::Clock {
 public:
  FakeLoop() : scope(*this) {}

  void post(std::function<void()> work) override { queue.push_back(std::move(work)); }

  async::Future<void> sleep(std::chrono::milliseconds delay) override {
    async::Promise<void> p;
    auto f = p.future();
    timers.emplace(now + delay, std::move(p));
    return f;
  }

  void runUntilIdle() {
    while (!queue.empty()) {
      auto work = std::move(queue.front());
      queue.pop_front();
      work();
    }
  }

  // Moves virtual time forward, firing due timers in deadline order.
  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    runUntilIdle();
    while (!timers.empty() && timers.begin()->first <= until) {
      auto node = timers.extract(timers.begin());
      now = node.key();
      node.mapped().setValue();
      runUntilIdle();
    }
    now = until;
  }

  // The loop is busy for `time`, as in a call that blocks it: no timer fires meanwhile.
  void spend(std::chrono::milliseconds time) { now += time; }

  std::chrono::milliseconds elapsed() const { return now; }

 private:
  async::SchedulerScope scope;
  std::deque<std::function<void()>> queue;
  std::multimap<std::chrono::milliseconds, async::Promise<void>> timers;
  std::chrono::milliseconds now{0};
};

class FakeWebViewWindow : public platform::WebViewWindow {
 public:
  FakeWebViewWindow(Journal& journal, std::string name) : journal(journal), name(std::move(name)) {}

  void setAppearance(platform::Appearance a) override {
    log(a == platform::Appearance::dark ? "appearance dark" : "appearance light");
  }
  void loadService(std::string_view address) override {
    log("load " + std::string(address));
    if (whileLoading) {
      whileLoading();
    }
  }
  void runScriptInEveryWindow(std::string_view source) override {
    scripts.emplace_back(source), log("script");
  }
  void onClosed(std::function<void()> action) override {
    log("on-closed");
    closedActions.push_back(std::move(action));
  }

  // The user closes the window: the component reports it through the loop.
  void closeByUser() {
    closed = true;
    for (auto& action : closedActions) {
      async::scheduler().post(std::move(action));
    }
    closedActions.clear();
  }

  std::vector<std::string> scripts;
  // Runs inside loadService(), as the engine starting up would.
  std::function<void()> whileLoading;

 private:
  void log(const std::string& what) { journal.push_back(name + ": " + what); }
  Journal& journal;
  std::string name;
  bool closed = false;
  std::vector<std::function<void()>> closedActions;
};

class FakeWebViewWindows : public platform::WebViewWindows {
 public:
  explicit FakeWebViewWindows(Journal& journal) : journal(journal) {}

  async::Future<std::shared_ptr<platform::WebViewWindow>> create(
      const platform::ServiceWindowSettings& s) override {
    journal.push_back("create");
    requested.push_back(s);
    pending.emplace_back();
    return pending.back().future();
  }

  void prepare(const platform::ServiceWindowSettings& s) override {
    journal.push_back("prepare");
    prepared.push_back(s);
  }

  // The component answers the `index`th creation request with a new window.
  std::shared_ptr<FakeWebViewWindow> answer(std::size_t index) {
    auto window = std::make_shared<FakeWebViewWindow>(journal, "window" + std::to_string(index));
    window->whileLoading = whileLoading;
    windows.push_back(window);
    pending.at(index).setValue(window);
    return window;
  }

  void fail(std::size_t index, const std::string& why) {
    pending.at(index).setError(std::make_exception_ptr(std::runtime_error(why)));
  }

  // Drops the request unanswered, as a component that is torn down would.
  void abandon(std::size_t index) { pending.at(index) = {}; }

  std::vector<platform::ServiceWindowSettings> requested;
  std::vector<platform::ServiceWindowSettings> prepared;
  std::vector<std::shared_ptr<FakeWebViewWindow>> windows;
  // Given to every window answered from now on.
  std::function<void()> whileLoading;

 private:
  Journal& journal;
  std::deque<async::Promise<std::shared_ptr<platform::WebViewWindow>>> pending;
};

class FakeLauncherLink : public platform::LauncherLink {
 public:
  explicit FakeLauncherLink(Journal& journal) : journal(journal) {}

  async::Future<void> bind() override {
    journal.push_back("link init");
    init = {};
    return init.future();
  }
  void hide() override { journal.push_back("launcher hide"); }
  void close() override { journal.push_back("launcher close"); }

  async::Promise<void> init;

 private:
  Journal& journal;
};

class FakeToolkit : public platform::Toolkit {
 public:
  explicit FakeToolkit(Journal& journal) : journal(journal) {}

  void requireInitialized() override { journal.push_back("toolkit init"); }
  void runApp(std::unique_ptr<platform::StatefulComponent> component) override {
    journal.push_back("run app");
    root = std::move(component);
    state = root->createState();
    journal.push_back("build");
    shell = state->build();
  }
  void spawn(async::Task<void> sequence) override { scope->spawn(std::move(sequence)); }

  // Sequences still running.
  std::size_t running() const { return scope ? scope->size() : 0; }

  // The application ends: whatever is still suspended is destroyed, not resumed.
  void end() { scope.reset(); }

  std::vector<std::string> errors;
  std::unique_ptr<platform::StatefulComponent> root;
  std::unique_ptr<platform::ComponentState> state;
  platform::AppShell shell;

 private:
  Journal& journal;
  std::unique_ptr<async::Scope> scope =
      std::make_unique<async::Scope>([this](std::exception_ptr e) {
        try {
          std::rethrow_exception(e);
        } catch (const std::exception& ex) {
          errors.push_back(ex.what());
        }
      });
};

// The whole platform, faked, with one journal.
struct FakePlatform {
  Journal journal;
  FakeLoop loop;
  FakeLauncherLink launcher{journal};
  FakeWebViewWindows windows{journal};
  // Last, so that sequences it still holds go before the fakes they use.
  FakeToolkit toolkit{journal};
  platform::Platform platform{toolkit, launcher, windows, loop};
};

}  // namespace torvel::testing
