/*
 * Builds and installs seccomp filters and answers the notifications they raise. FilterProgram and
 * InstallFilter are separate so that the program can be built, which allocates memory, before a
 * fork and installed after it. FailSystemCalls starts a supervisor thread, then installs the
 * filter and hands over the listener through a pipe; SuperviseSystemCalls is the case of it where
 * no call fails.
 */
#include "support/system_calls.h"

#include <errno.h>
#include <fcntl.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace veskar {

std::vector<sock_filter> FilterProgram(const std::vector<int>& numbers,
                                       uint32_t action) {
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr))};
  for (int nr : numbers) {
    // On a match the jump skips nothing and reaches the return of `action`; otherwise it skips
    // that one return. Two numbers make six instructions: the load, two pairs and the final allow.
    program.push_back(
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<uint32_t>(nr), 0, 1));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, action));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  return program;
}

int InstallFilter(std::vector<sock_filter>& program, uint32_t action) {
  sock_fprog fprog = {static_cast<unsigned short>(program.size()),
                      program.data()};
  // Without this the kernel refuses a filter from a process that lacks CAP_SYS_ADMIN. The setting
  // cannot be undone and lasts through exec.
  if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
  unsigned flags =
      action == SECCOMP_RET_USER_NOTIF ? SECCOMP_FILTER_FLAG_NEW_LISTENER : 0;
  return static_cast<int>(
      ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, flags, &fprog));
}

int FilterSystemCalls(const std::vector<int>& numbers, uint32_t action) {
  std::vector<sock_filter> program = FilterProgram(numbers, action);
  return InstallFilter(program, action);
}

bool SuperviseSystemCalls(
    const std::vector<int>& numbers,
    std::function<void(const seccomp_notif&)> before_each) {
  return FailSystemCalls(numbers, [before_each = std::move(before_each)](
                                      const seccomp_notif& call) {
    before_each(call);
    return 0;
  });
}

bool FailSystemCalls(const std::vector<int>& numbers,
                     std::function<int(const seccomp_notif&)> error_for) {
  int listener_pipe[2];
  if (::pipe(listener_pipe) != 0) ::_exit(98);
  // Started before the filter, which so does not hold it.
  std::thread supervisor(
      [read_end = listener_pipe[0], error_for = std::move(error_for)] {
        int listener = -1;
        // A failed installation sends -1, which ends the thread.
        if (::read(read_end, &listener, sizeof listener) != sizeof listener ||
            listener < 0)
          return;
        for (;;) {
          seccomp_notif request{};
          if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
            if (errno == EINTR) continue;
            return;
          }
          const int error = error_for(request);
          seccomp_notif_resp response{};
          response.id = request.id;
          if (error != 0) {
            // The kernel takes the error negated: for EACCES, 13, the response holds -13, and the
            // call fails without being carried out.
            response.error = -error;
          } else {
            response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
          }
          ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
        }
      });
  // The thread outlives this function and serves calls until receiving a notification fails.
  supervisor.detach();
  int listener = FilterSystemCalls(numbers, SECCOMP_RET_USER_NOTIF);
  (void)!::write(listener_pipe[1], &listener, sizeof listener);
  return listener >= 0;
}

std::string NameAt(int tid, uint64_t address) {
  const std::string mem = "/proc/" + std::to_string(tid) + "/mem";
  int fd = ::open(mem.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  // A name ends at its NUL; a read stops short where the mapping ends.
  char bytes[4096];
  // In this file the offset is the address in the thread's memory.
  ssize_t n = ::pread(fd, bytes, sizeof bytes, static_cast<off_t>(address));
  ::close(fd);
  if (n <= 0) return "";
  std::string name(bytes, static_cast<size_t>(n));
  return name.substr(0, name.find('\0'));
}

}  // namespace veskar
