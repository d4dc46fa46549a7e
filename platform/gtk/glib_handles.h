// Handles on the GLib main loop that never outlive what they point at: work posted to a later
// turn, signal handlers, and one-shot timers. They keep no state of their own beyond their
// objects, so both the program and the engine module compile them.
#pragma once

#include <glib-object.h>

#include <functional>
#include <list>

namespace torvel::platform::gtk {

// Runs `work` from the GLib main loop, on a later turn, never inside the caller.
void postToLoop(std::function<void()> work);

// Signal handlers that are disconnected when this object goes, from whichever of their
// instances still exist: a handler must never outlive what its data points at.
class SignalConnections {
 public:
  SignalConnections() = default;
  ~SignalConnections();
  SignalConnections(const SignalConnections&) = delete;
  SignalConnections& operator=(const SignalConnections&) = delete;

  void connect(gpointer instance, const char* signal, GCallback callback, gpointer data);
  // Disconnects every handler connected so far; may be called from inside one of them.
  void disconnectAll();

 private:
  struct Connection {
    GWeakRef instance{};
    gulong id = 0;
  };
  std::list<Connection> connections;  // a GWeakRef must stay where it was initialised
};

// A callback from the GLib main loop, once, that is cancelled when this goes or is armed
// again: a timer must never outlive what it points at. The callback may destroy this.
class Timer {
 public:
  Timer() = default;
  ~Timer() { cancel(); }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;

  // After `delay` milliseconds.
  void after(guint delay, std::function<void()> work);
  // As soon as nothing of a higher priority than `priority` is waiting.
  void soon(int priority, std::function<void()> work);
  void cancel();
  bool pending() const { return source != 0; }

 private:
  static gboolean fire(gpointer self);

  guint source = 0;
  std::function<void()> work;
};

}  // namespace torvel::platform::gtk
