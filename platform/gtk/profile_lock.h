// One run at a time on the viewer's profile. A second start normally reaches the running one
// through the session bus and only brings it forward; without a bus it cannot, and would open
// the same cookie and storage databases beside the first run's engine.
#pragma once

#include <string>

namespace torvel::platform::gtk {

class ProfileLock {
 public:
  enum class Taken {
    held,         // this run holds it until it ends
    elsewhere,    // another run holds it
    unavailable,  // no lock can be kept there: the profile cannot be kept either
  };

  ProfileLock() = default;
  ProfileLock(const ProfileLock&) = delete;
  ProfileLock& operator=(const ProfileLock&) = delete;
  ~ProfileLock();

  // Takes the lock file in the application's data folder, beside the profile. The kernel lets
  // it go when the process ends, however it ends, so a run that was killed leaves nothing that
  // stops the next one.
  Taken take();
  const std::string& path() const { return file; }

 private:
  int fd = -1;
  std::string file;
};

}  // namespace torvel::platform::gtk
