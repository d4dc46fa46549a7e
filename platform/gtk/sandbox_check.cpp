#include "platform/gtk/sandbox_check.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace torvel::platform::gtk {

namespace {

// What the child reports through its pipe when a step fails.
struct Failure {
  int step = 0;
  int error = 0;
};

enum Step { makeNamespaces = 1, makeMountsPrivate = 2 };

}  // namespace

std::string sandboxProblem() {
  // The sandbox run by root gets its namespaces from root's own privileges; anyone else's
  // needs a user namespace first, and that is what distributions and security modules restrict.
  int flags = CLONE_NEWNS | CLONE_NEWPID | CLONE_NEWIPC | CLONE_NEWUTS | CLONE_NEWNET;
  if (getuid() != 0) {
    flags |= CLONE_NEWUSER;
  }
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    return std::string("could not try it: ") + std::strerror(errno);
  }
  const pid_t child = fork();
  if (child < 0) {
    const int error = errno;
    close(fds[0]);
    close(fds[1]);
    return std::string("could not try it: ") + std::strerror(error);
  }
  if (child == 0) {
    // Only system calls from here: the parent has threads, and the child has just one of them.
    Failure failure;
    if (unshare(flags) != 0) {
      failure = {makeNamespaces, errno};
    } else if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      // Some security modules let the namespace be made and then withhold what it is for.
      failure = {makeMountsPrivate, errno};
    }
    if (failure.step != 0) {
      (void)!write(fds[1], &failure, sizeof failure);
    }
    _exit(0);
  }
  close(fds[1]);
  Failure failure;
  ssize_t got;
  do {
    got = read(fds[0], &failure, sizeof failure);
  } while (got < 0 && errno == EINTR);
  close(fds[0]);
  int status = 0;
  pid_t waited;
  do {
    waited = waitpid(child, &status, 0);
  } while (waited < 0 && errno == EINTR);
  if (got != static_cast<ssize_t>(sizeof failure)) {
    // Only a trial that ran to its end says yes: one killed on the way (by a system call
    // filter, or for want of memory) tried nothing, and the engine would then abort the
    // program trying the same.
    if (waited != child) {
      return std::string("could not try it: ") + std::strerror(errno);
    }
    if (WIFSIGNALED(status)) {
      return std::string("the trial process was killed by signal ") +
             std::to_string(WTERMSIG(status)) + " (" + strsignal(WTERMSIG(status)) +
             ") while making the namespaces; a system call filter or a resource limit stops "
             "them here";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      return "the trial process ended with status " + std::to_string(WEXITSTATUS(status)) +
             " while making the namespaces";
    }
    return {};
  }
  const std::string why = std::strerror(failure.error);
  if (failure.step == makeNamespaces) {
    // The kernel says "no space left" when the number allowed is used up, or 0.
    return failure.error == ENOSPC
               ? "the limit on the number of user namespaces is reached, or 0; raise "
                 "user.max_user_namespaces"
               : "this system does not let programs create user namespaces (" + why +
                     "); allow them (sysctl kernel.unprivileged_userns_clone=1), or run it "
                     "outside the chroot or container that forbids them";
  }
  return failure.error == EINVAL
             ? "the root folder is not a mount point, as in a chroot made without one; "
               "bind-mount the chroot's folder onto itself"
             : "user namespaces can be made but not used (" + why +
                   "), as where AppArmor restricts them; install the torvel-launcher "
                   "package, whose AppArmor profile allows them";
}

}  // namespace torvel::platform::gtk
