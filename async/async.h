// Single-threaded asynchronous building blocks: one-shot futures that the platform adapters
// complete from their event-loop callbacks, and lazy coroutine tasks for the program's own
// sequences. Everything runs on the one UI thread; nothing here locks.
#pragma once

#include <coroutine>
#include <exception>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

namespace torvel::async {

// Runs continuations. The event loop owner installs one (the GLib main loop in the program, a
// hand-driven queue in tests); a suspended sequence is only ever resumed from it, never from
// inside the callback that completed its future, so no adapter is re-entered mid-signal.
class Scheduler {
 public:
  virtual ~Scheduler() = default;
  virtual void post(std::function<void()> work) = 0;
};

Scheduler& scheduler();

// Installs `s` as the process's scheduler for the lifetime of this object.
class SchedulerScope {
 public:
  explicit SchedulerScope(Scheduler& s);
  ~SchedulerScope();
  SchedulerScope(const SchedulerScope&) = delete;
  SchedulerScope& operator=(const SchedulerScope&) = delete;

 private:
  Scheduler* previous;
};

// Thrown into a waiting sequence when whoever promised a result went away without giving one.
class BrokenPromise : public std::runtime_error {
 public:
  BrokenPromise() : std::runtime_error("the operation was abandoned before it completed") {}
};

namespace detail {

struct StateBase {
  bool done = false;
  std::exception_ptr error;
  std::coroutine_handle<> waiter;

  void complete() {
    done = true;
    if (!waiter) {
      return;
    }
    // The waiter is looked up again when the posted work runs: the waiting frame may have been
    // destroyed in between (the application ending), and then there is nothing to resume.
    scheduler().post([self = this, keep = keepAlive()] {
      (void)keep;
      if (auto h = std::exchange(self->waiter, nullptr)) {
        h.resume();
      }
    });
  }
  virtual std::shared_ptr<StateBase> keepAlive() = 0;
  virtual ~StateBase() = default;
};

template <typename T>
struct State : StateBase, std::enable_shared_from_this<State<T>> {
  std::optional<T> value;
  std::shared_ptr<StateBase> keepAlive() override { return this->shared_from_this(); }
};

template <>
struct State<void> : StateBase, std::enable_shared_from_this<State<void>> {
  std::shared_ptr<StateBase> keepAlive() override { return this->shared_from_this(); }
};

}  // namespace detail

template <typename T>
class Future;

// The producing side of a one-shot result. Dropping it unfulfilled breaks the promise, so a
// waiting sequence ends with an error instead of waiting forever.
template <typename T>
class Promise {
 public:
  Promise() : state(std::make_shared<detail::State<T>>()) {}
  Promise(Promise&&) noexcept = default;
  Promise& operator=(Promise&& other) noexcept {
    if (this != &other) {
      breakIfPending();
      state = std::move(other.state);
    }
    return *this;
  }
  Promise(const Promise&) = delete;
  Promise& operator=(const Promise&) = delete;
  ~Promise() { breakIfPending(); }

  Future<T> future() const { return Future<T>(state); }
  bool pending() const { return state && !state->done; }

  template <typename... V>
  void setValue(V&&... v) {
    if (!pending()) {
      return;
    }
    if constexpr (!std::is_void_v<T>) {
      state->value.emplace(std::forward<V>(v)...);
    }
    state->complete();
  }

  void setError(std::exception_ptr e) {
    if (!pending()) {
      return;
    }
    state->error = std::move(e);
    state->complete();
  }

 private:
  void breakIfPending() {
    if (pending()) {
      setError(std::make_exception_ptr(BrokenPromise{}));
    }
  }

  std::shared_ptr<detail::State<T>> state;
};

// The consuming side: awaitable once.
template <typename T>
class Future {
 public:
  explicit Future(std::shared_ptr<detail::State<T>> s) : state(std::move(s)) {}

  bool ready() const { return state->done; }

  auto operator co_await() && { return Awaiter{std::move(state)}; }

 private:
  struct Awaiter {
    std::shared_ptr<detail::State<T>> state;
    std::coroutine_handle<> suspended;

    Awaiter(std::shared_ptr<detail::State<T>> s) : state(std::move(s)) {}
    Awaiter(Awaiter&& o) noexcept
        : state(std::move(o.state)), suspended(std::exchange(o.suspended, nullptr)) {}
    ~Awaiter() {
      // A frame destroyed while waiting must not be resumed later.
      if (state && suspended && state->waiter == suspended) {
        state->waiter = nullptr;
      }
    }

    bool await_ready() const noexcept { return state->done; }
    void await_suspend(std::coroutine_handle<> h) noexcept {
      suspended = h;
      state->waiter = h;
    }
    T await_resume() {
      if (state->error) {
        std::rethrow_exception(state->error);
      }
      if constexpr (!std::is_void_v<T>) {
        return std::move(*state->value);
      }
    }
  };

  std::shared_ptr<detail::State<T>> state;
};

template <typename T = void>
class Task;

namespace detail {

struct PromiseBase {
  std::coroutine_handle<> continuation;
  std::exception_ptr error;
  // Set only on a task nobody awaits; called once it has finished.
  std::function<void(std::exception_ptr)> onDetachedDone;

  std::suspend_always initial_suspend() noexcept { return {}; }

  struct FinalAwaiter {
    bool await_ready() const noexcept { return false; }
    template <typename P>
    std::coroutine_handle<> await_suspend(std::coroutine_handle<P> h) noexcept {
      PromiseBase& p = h.promise();
      if (p.continuation) {
        return p.continuation;
      }
      if (p.onDetachedDone) {
        // May destroy this frame; it is suspended already, which makes that legal.
        auto done = std::move(p.onDetachedDone);
        done(p.error);
      }
      return std::noop_coroutine();
    }
    void await_resume() const noexcept {}
  };
  FinalAwaiter final_suspend() noexcept { return {}; }
  void unhandled_exception() noexcept { error = std::current_exception(); }
};

template <typename T>
struct TaskPromise : PromiseBase {
  std::optional<T> value;
  Task<T> get_return_object();
  template <typename V>
  void return_value(V&& v) {
    value.emplace(std::forward<V>(v));
  }
};

template <>
struct TaskPromise<void> : PromiseBase {
  Task<void> get_return_object();
  void return_void() noexcept {}
};

}  // namespace detail

// A lazy coroutine: it starts when awaited (or spawned) and owns its frame, so destroying a
// suspended task tears down the whole chain of sequences below it.
template <typename T>
class [[nodiscard]] Task {
 public:
  using promise_type = detail::TaskPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  explicit Task(Handle h) : handle(h) {}
  Task(Task&& o) noexcept : handle(std::exchange(o.handle, nullptr)) {}
  Task& operator=(Task&& o) noexcept {
    if (this != &o) {
      reset();
      handle = std::exchange(o.handle, nullptr);
    }
    return *this;
  }
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  ~Task() { reset(); }

  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle h;
      bool await_ready() const noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> awaiting) noexcept {
        h.promise().continuation = awaiting;
        return h;
      }
      T await_resume() {
        auto& p = h.promise();
        if (p.error) {
          std::rethrow_exception(p.error);
        }
        if constexpr (!std::is_void_v<T>) {
          return std::move(*p.value);
        }
      }
    };
    return Awaiter{handle};
  }

 private:
  friend class Scope;
  void reset() {
    if (handle) {
      std::exchange(handle, nullptr).destroy();
    }
  }
  Handle handle;
};

namespace detail {
template <typename T>
Task<T> TaskPromise<T>::get_return_object() {
  return Task<T>(std::coroutine_handle<TaskPromise<T>>::from_promise(*this));
}
inline Task<void> TaskPromise<void>::get_return_object() {
  return Task<void>(std::coroutine_handle<TaskPromise<void>>::from_promise(*this));
}
}  // namespace detail

// Owns the sequences that nobody awaits. A sequence that ends with an error hands it to the
// scope's handler; sequences still suspended when the scope goes are destroyed with it.
class Scope {
 public:
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  explicit Scope(ErrorHandler handler) : onError(std::move(handler)) {}
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  ~Scope() { running.clear(); }

  void spawn(Task<void> task);
  std::size_t size() const { return running.size(); }
  // Destroys every sequence still suspended, as if the scope had gone; it stays usable.
  // Must not be called from inside one of its own sequences.
  void clear() { running.clear(); }

 private:
  ErrorHandler onError;
  std::list<Task<void>> running;
};

}  // namespace torvel::async
