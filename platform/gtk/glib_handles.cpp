/*
 * Ties callbacks on the GLib main loop to the lifetime of their owners. Posted work is freed by
 * its source's destroy notify, and signal handlers are found again through weak references. A
 * timer holds at most one source, whose id is zero while nothing is armed.
 */
#include "platform/gtk/glib_handles.h"

#include <utility>

namespace torvel::platform::gtk {

void postToLoop(std::function<void()> work) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(work)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

SignalConnections::~SignalConnections() {
  disconnectAll();
}

void SignalConnections::disconnectAll() {
  for (Connection& c : connections) {
    // The strong reference taken here keeps the instance alive through the disconnect; null means
    // it is gone already.
    if (gpointer instance = g_weak_ref_get(&c.instance)) {
      g_signal_handler_disconnect(instance, c.id);
      g_object_unref(instance);
    }
    g_weak_ref_clear(&c.instance);
  }
  connections.clear();
}

void SignalConnections::connect(gpointer instance, const char* signal, GCallback callback,
                                gpointer data) {
  Connection& c = connections.emplace_back();
  g_weak_ref_init(&c.instance, instance);
  c.id = g_signal_connect(instance, signal, callback, data);
}

void Timer::after(guint delay, std::function<void()> next) {
  cancel();
  work = std::move(next);
  source = g_timeout_add(delay, fire, this);
}

void Timer::soon(int priority, std::function<void()> next) {
  cancel();
  work = std::move(next);
  source = g_idle_add_full(priority, fire, this, nullptr);
}

void Timer::cancel() {
  if (source != 0) {
    g_source_remove(std::exchange(source, 0));
  }
  work = nullptr;
}

gboolean Timer::fire(gpointer data) {
  auto* self = static_cast<Timer*>(data);
  // Zeroed before the work runs, so that a cancel() inside it does not remove the running source,
  // and an id set by re-arming survives.
  self->source = 0;
  // Taken out first: the work may end the timer's owner, and the timer with it.
  auto run = std::move(self->work);
  run();
  return G_SOURCE_REMOVE;
}

}  // namespace torvel::platform::gtk
