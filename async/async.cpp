#include "async/async.h"

namespace torvel::async {

namespace {

Scheduler* current = nullptr;

}  // namespace

Scheduler& scheduler() {
  if (current == nullptr) {
    // Completing a future with nobody to run continuations is a programming error that would
    // otherwise lose the continuation silently.
    std::terminate();
  }
  return *current;
}

SchedulerScope::SchedulerScope(Scheduler& s) : previous(std::exchange(current, &s)) {}

SchedulerScope::~SchedulerScope() {
  current = previous;
}

void Scope::spawn(Task<void> task) {
  auto handle = task.handle;
  running.push_back(std::move(task));
  auto it = std::prev(running.end());
  handle.promise().onDetachedDone = [this, it](std::exception_ptr error) {
    // Erasing destroys the finished frame; the handler runs first so it may still use it.
    if (error && onError) {
      onError(error);
    }
    running.erase(it);
  };
  handle.resume();
}

}  // namespace torvel::async
