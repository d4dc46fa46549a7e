#include "platform/gtk/glib_loop.h"

#include <glib.h>

#include "platform/gtk/glib_handles.h"

namespace torvel::platform::gtk {

void GlibScheduler::post(std::function<void()> work) {
  postToLoop(std::move(work));
}

async::Future<void> GlibClock::sleep(std::chrono::milliseconds delay) {
  auto* promise = new async::Promise<void>();
  auto future = promise->future();
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
      [](gpointer data) -> gboolean {
        static_cast<async::Promise<void>*>(data)->setValue();
        return G_SOURCE_REMOVE;
      },
      promise, [](gpointer data) { delete static_cast<async::Promise<void>*>(data); });
  return future;
}

}  // namespace torvel::platform::gtk
