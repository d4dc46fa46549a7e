#include "platform/gtk/profile_lock.h"

#include <fcntl.h>
#include <glib/gstdio.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "app_id.h"

namespace torvel::platform::gtk {

ProfileLock::~ProfileLock() {
  if (fd >= 0) {
    close(fd);
  }
}

ProfileLock::Taken ProfileLock::take() {
  if (fd >= 0) {
    return Taken::held;
  }
  g_autofree char* folder = g_build_filename(g_get_user_data_dir(), applicationId, nullptr);
  g_autofree char* path = g_build_filename(folder, "lock", nullptr);
  file = path;
  const bool made = g_mkdir_with_parents(folder, 0700) == 0;
  if (!made) {
    return Taken::unavailable;
  }
  // Not inherited: the engine's processes and the desktop's browser the program starts must not
  // keep it past this run.
  fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return Taken::unavailable;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    return Taken::held;
  }
  const bool busy = errno == EWOULDBLOCK;
  close(fd);
  fd = -1;
  return busy ? Taken::elsewhere : Taken::unavailable;
}

}  // namespace torvel::platform::gtk
