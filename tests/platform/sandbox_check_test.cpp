#include "platform/gtk/sandbox_check.h"

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <string>

#include <gtest/gtest.h>

namespace torvel::platform::gtk {
namespace {

// Runs the check in a child process whose system calls a filter may restrict first, as a
// container or a security profile does; returns what the check said, or what went wrong.
std::string checkIn(bool unshareKills) {
  int fds[2];
  if (pipe(fds) != 0) {
    return "no pipe";
  }
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    if (unshareKills) {
      // unshare() kills the calling process, as seccomp's strictest answer does.
      sock_filter filter[] = {
          BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
          BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_unshare, 0, 1),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
          BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      };
      sock_fprog program{static_cast<unsigned short>(std::size(filter)), filter};
      if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0 ||
          prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) != 0) {
        _exit(2);
      }
    }
    const std::string problem = sandboxProblem();
    (void)!write(fds[1], problem.data(), problem.size());
    _exit(0);
  }
  close(fds[1]);
  std::string said;
  char buffer[512];
  for (ssize_t got; (got = read(fds[0], buffer, sizeof buffer)) > 0;) {
    said.append(buffer, static_cast<std::size_t>(got));
  }
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return "the test's child failed";
  }
  return said;
}

TEST(SandboxCheck, ATrialKilledOnTheWayIsNoYes) {
  const std::string problem = checkIn(true);
  EXPECT_NE(problem, "the test's child failed");
  EXPECT_NE(problem.find("killed by signal"), std::string::npos) << problem;
}

TEST(SandboxCheck, TheTrialItselfLeavesNoProblemWhereNamespacesWork) {
  // Where this machine forbids them, the check says so; the test says nothing about that.
  const std::string problem = checkIn(false);
  EXPECT_EQ(problem.find("killed"), std::string::npos) << problem;
  EXPECT_EQ(problem.find("ended with status"), std::string::npos) << problem;
}

}  // namespace
}  // namespace torvel::platform::gtk
