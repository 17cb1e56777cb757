/*
 * Runs a program as a child process and can stop it inside one chosen system call by means of a
 * seccomp notification. The child installs the filter, passes its listener back over a socket pair
 * and execs; a supervisor thread then answers the notifications. The test's thread and the
 * supervisor meet in `state_`, guarded by `mutex_`: it goes from running to held, through
 * signalled after a signal, then to free, and to ended when the run is over. Finish reaps the
 * child, joins the supervisor and reads the captured output, so the output is empty before it.
 */
#include "support/program_run.h"

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/scratch_dir.h"
#include "support/system_calls.h"

extern char** environ;

namespace veskar {

bool Alive(pid_t pid) {
  const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
  // The command name stands in parentheses and may itself hold spaces and parentheses, so the last
  // ')' is the one that ends it. In "12 (a) b) S 1" the state letter S is two bytes after that.
  const size_t end = stat.rfind(')');
  // The stat file of a process that is gone reads as empty, so no ')' is found and the answer is
  // false.
  return end != std::string::npos && end + 2 < stat.size() &&
         stat[end + 2] != 'Z';
}

bool Dies(pid_t pid) {
  for (int i = 0; i < 30000; ++i) {
    if (!Alive(pid)) return true;
    ::usleep(1000);
  }
  return false;
}
namespace {

const char* CallName(int call) {
  switch (call) {
    case SYS_openat:
      return "openat";
    case SYS_renameat:
      return "renameat";
    case SYS_renameat2:
      return "renameat2";
    case SYS_rename:
      return "rename";
    case SYS_linkat:
      return "linkat";
    case SYS_pwrite64:
      return "pwrite64";
    case SYS_fsync:
      return "fsync";
    default:
      return "system call";
  }
}

// Which argument of `call` holds the name a moment looks for: the new name
// of a rename or a link, the path of anything else (rename's new name is
// its second argument, as openat's path is).
int NameArgument(int call) {
  return call == SYS_renameat || call == SYS_renameat2 || call == SYS_linkat
             ? 3
             : 1;
}

// Passes the descriptor `fd` (none when negative) over the socket `to`.
void SendDescriptor(int to, int fd) {
  // A stream socket carries a descriptor only along with ordinary data, so one byte goes with it.
  // When there is no descriptor the byte goes alone, and the receiver reads that as -1.
  char byte = 0;
  iovec data = {&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  if (fd >= 0) {
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* header = CMSG_FIRSTHDR(&message);
    header->cmsg_level = SOL_SOCKET;
    header->cmsg_type = SCM_RIGHTS;
    header->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(header), &fd, sizeof fd);
  }
  (void)!::sendmsg(to, &message, 0);
}

// The descriptor passed over `from`; -1 when none came.
int ReceiveDescriptor(int from) {
  char byte;
  iovec data = {&byte, 1};
  msghdr message{};
  message.msg_iov = &data;
  message.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  // End of file also gives -1: the child ended before it sent anything, for example because it
  // could not change its user.
  if (::recvmsg(from, &message, MSG_CMSG_CLOEXEC) <= 0) return -1;
  cmsghdr* header = CMSG_FIRSTHDR(&message);
  if (!header || header->cmsg_type != SCM_RIGHTS) return -1;
  int fd;
  std::memcpy(&fd, CMSG_DATA(header), sizeof fd);
  return fd;
}

// Answers the notification `id` by letting the kernel carry out the call as the program made it.
void Continue(int listener, uint64_t id) {
  seccomp_notif_resp response{};
  response.id = id;
  response.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
  ::ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &response);
}

std::string Ordinal(int n) {
  // 11, 12 and 13 take "th" although they end in 1, 2 and 3: 21 gives "21st", but 11 and 111 give
  // "11th" and "111th".
  const char* suffix = n % 10 == 1 && n % 100 != 11   ? "st"
                       : n % 10 == 2 && n % 100 != 12 ? "nd"
                       : n % 10 == 3 && n % 100 != 13 ? "rd"
                                                      : "th";
  return std::to_string(n) + suffix;
}

}  // namespace

std::string Describe(const Moment& moment) {
  return "the " + Ordinal(moment.count) + " " + CallName(moment.call) +
         (moment.name.empty() ? "" : " of " + moment.name);
}

std::string TemporaryFileName(const std::string& stem) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
  // mkstemp writes the chosen name into `pattern`. The file stays after the close, which keeps the
  // name reserved; callers open it again by its path.
  int fd = ::mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed for " + pattern);
  ::close(fd);
  return pattern;
}

namespace {

// A folder under TMPDIR that every user may enter, made for the test
// process and removed with all it holds when that process ends (by the
// process that made it, not by a child forked meanwhile).
class OpenFolder {
 public:
  explicit OpenFolder(const std::string& stem) : owner_(::getpid()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (stem + "-XXXXXX")).string();
    // mkdtemp makes the folder with mode 0700, so it takes the chmod to let other users enter.
    if (!::mkdtemp(pattern.data()) || ::chmod(pattern.c_str(), 0755) != 0)
      throw std::runtime_error("mkdtemp failed for " + pattern);
    path_ = pattern;
  }
  ~OpenFolder() {
    std::error_code ignored;
    if (::getpid() == owner_) std::filesystem::remove_all(path_, ignored);
  }
  const std::string& path() const { return path_; }

 private:
  pid_t owner_;
  std::string path_;
};

}  // namespace

std::string TestStateFolder(uid_t uid, gid_t gid) {
  static const OpenFolder folders("veskar-state");
  const std::string& base = folders.path();
  std::string folder = base + "/" + std::to_string(uid);
  // A folder that is already there comes from an earlier run as the same user and is used again. A
  // new one belongs to the test's user until the chown, which a run as another user needs in order
  // to write there.
  if (::mkdir(folder.c_str(), 0700) == 0) {
    if (::chown(folder.c_str(), uid, gid) != 0)
      throw std::runtime_error("chown failed for " + folder);
  } else if (errno != EEXIST) {
    throw std::runtime_error("mkdir failed for " + folder);
  }
  return folder;
}

std::string VeskarBinaryFor(std::optional<RunAs> user) {
  if (!user) return VESKAR_BINARY;
  static const OpenFolder folder("veskar-binary");
  // Made on the first call that names a user and shared by later ones. `folder` is initialised
  // first, since the copy goes into it.
  static const std::string copy = [] {
    std::string path = folder.path() + "/veskar";
    std::filesystem::copy_file(VESKAR_BINARY, path);
    if (::chmod(path.c_str(), 0755) != 0)
      throw std::runtime_error("chmod failed for " + path);
    return path;
  }();
  return copy;
}

// A child that fails before the program starts shows it by its exit status: 126 when the user
// cannot be changed, 99 when the filter cannot be installed, 127 when exec fails.
ProgramRun::ProgramRun(const std::vector<std::string>& argv,
                       std::optional<Moment> hold, Output output,
                       std::optional<RunAs> user)
    : hold_(std::move(hold)) {
  // All the child needs is made before the fork: between fork and exec it
  // only passes descriptors and sets signals.
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const std::string state =
      "XDG_STATE_HOME=" + (user ? TestStateFolder(user->uid, user->gid)
                                : TestStateFolder(::getuid(), ::getgid()));
  std::vector<char*> environment;
  // XDG_STATE_HOME is dropped here because the test's own value is added below; two entries of one
  // name would leave it open which of them the program sees.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "COMSPEC=", 8) != 0 &&
        std::strncmp(*e, "XDG_STATE_HOME=", 15) != 0)
      environment.push_back(*e);
  environment.push_back(const_cast<char*>(state.c_str()));
  environment.push_back(nullptr);
  int in = -1, out = -1, err = -1;
  if (output == Output::kCaptured) {
    in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    out_path_ = TemporaryFileName("veskar-out");
    err_path_ = TemporaryFileName("veskar-err");
    // The descriptors close on exec, but the copies dup2 makes on 0, 1 and 2 do not, so the
    // program gets just those.
    out = ::open(out_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    err = ::open(err_path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  }
  std::vector<sock_filter> filter;
  int sockets[2] = {-1, -1};
  if (hold_) {
    filter = FilterProgram({hold_->call}, SECCOMP_RET_USER_NOTIF);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0)
      throw std::runtime_error("socketpair failed");
  }

  pid_ = ::fork();
  if (pid_ == 0) {
    struct sigaction default_action = {};
    default_action.sa_handler = SIG_DFL;
    // Ignored signals and the signal mask survive exec, so both are reset here. SIGKILL and
    // SIGSTOP cannot be changed.
    for (int s = 1; s < NSIG; ++s)
      if (s != SIGKILL && s != SIGSTOP)
        ::sigaction(s, &default_action, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    if (in >= 0) ::dup2(in, 0);
    if (out >= 0) ::dup2(out, 1);
    if (err >= 0) ::dup2(err, 2);
    // The groups and the gid go first: after setuid has given up root, the process may no longer
    // change them.
    if (user && (::setgroups(0, nullptr) != 0 || ::setgid(user->gid) != 0 ||
                 ::setuid(user->uid) != 0))
      ::_exit(126);
    if (hold_) {
      // Installed after the other preparations, so that calls made by those are neither held nor
      // counted.
      int listener = InstallFilter(filter, SECCOMP_RET_USER_NOTIF);
      SendDescriptor(sockets[1], listener);
      if (listener < 0) ::_exit(99);
      ::close(listener);
    }
    ::execve(args[0], args.data(), environment.data());
    ::_exit(127);
  }
  if (in >= 0) ::close(in);
  if (out >= 0) ::close(out);
  if (err >= 0) ::close(err);
  // Without a moment there is no supervisor and `state_` stays kRunning, so Release and Signal
  // have no held call to act on, and WaitUntilHeld must test `hold_` before it waits.
  if (!hold_) return;
  ::close(sockets[1]);
  // The parent's copy of the child's end is closed first; with it open, a child that died before
  // sending would leave this read waiting for ever.
  const int listener = ReceiveDescriptor(sockets[0]);
  ::close(sockets[0]);
  // No supervisor has started yet, so `state_` needs no lock. kEnded makes WaitUntilHeld return at
  // once with this reason; the child is still there for Finish to reap.
  if (listener < 0) {
    why_ = "no seccomp notifications here";
    state_ = State::kEnded;
    return;
  }
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  supervisor_ = std::thread(&ProgramRun::Supervise, this, listener);
}

ProgramRun::~ProgramRun() {
  // Once reaped, the pid may belong to another process, so it must not be signalled again.
  if (finished_) return;
  ::kill(pid_, SIGKILL);
  Finish();
}

void ProgramRun::Supervise(int listener) {
  // The process descriptor tells when the run has ended: the listener
  // hangs up only once the run is reaped.
  const int process = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
  for (;;) {
    pollfd fds[3] = {
        {listener, POLLIN, 0}, {wake_fd_, POLLIN, 0}, {process, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      (void)!::read(wake_fd_, &count, sizeof count);
      std::lock_guard<std::mutex> lock(mutex_);
      // A signal may have freed the call between the request and this turn. The request is then
      // dropped, as `held_id_` no longer names a waiting call.
      if (release_asked_ && state_ == State::kHeld) {
        Continue(listener, held_id_);
        state_ = State::kFree;
        changed_.notify_all();
      }
      release_asked_ = false;
    }
    if (fds[0].revents & POLLIN) {
      seccomp_notif request{};
      if (::ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &request) != 0) {
        // ENOENT means that the calling thread was killed or interrupted before its notification
        // was taken; other threads may still call.
        if (errno == EINTR || errno == ENOENT) continue;
        break;
      }
      State state;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The copy stays good without the lock: only this thread moves the state out of kRunning,
        // and a change from kHeld to kSignalled leads to the same branch below.
        state = state_;
      }
      bool hold_it = false;
      if (state == State::kRunning) {
        // The name must equal the whole string the program passes, so "d/A.ZIP" does not match
        // "A.ZIP". It is read while the call waits, when the caller's memory still holds it.
        const bool matches =
            hold_->name.empty() ||
            NameAt(static_cast<int>(request.pid),
                   request.data.args[NameArgument(hold_->call)]) == hold_->name;
        std::lock_guard<std::mutex> lock(mutex_);
        // Only matching calls count. With the name A.ZIP and count 2, opens of A.ZIP, B.ZIP and
        // A.ZIP leave `seen_` at 1, 1 and 2, and the third open is held.
        if (matches && ++seen_ == hold_->count) {
          hold_it = true;
          held_id_ = request.id;
          held_tid_ = static_cast<pid_t>(request.pid);
          state_ = State::kHeld;
          changed_.notify_all();
        }
      } else if ((state == State::kHeld || state == State::kSignalled) &&
                 static_cast<pid_t>(request.pid) == held_tid_) {
        // The held thread calls again: only a signal can have interrupted
        // its held call, and its handler has run.
        std::lock_guard<std::mutex> lock(mutex_);
        // The repeated call has a notification of its own, which is answered below. In state kHeld
        // the signal came from elsewhere, before LetGoOnAfterASignal was called, which then finds
        // nothing left to wait for.
        state_ = State::kFree;
        changed_.notify_all();
      }
      // Calls of other threads and processes under the filter go on while the one call is held.
      if (!hold_it) Continue(listener, request.id);
    }
    if (fds[2].revents & POLLIN) break;
  }
  // Closing the listener lets any call still made by what the run left
  // behind fail instead of waiting for ever.
  ::close(listener);
  if (process >= 0) ::close(process);
  std::lock_guard<std::mutex> lock(mutex_);
  // Set however the loop ended, so that nobody waits for ever on a run that is over.
  state_ = State::kEnded;
  changed_.notify_all();
}

bool ProgramRun::Running() const {
  if (finished_) return false;
  siginfo_t info{};
  // WNOWAIT leaves an ended child to be reaped by Finish. While the child still runs, waitid
  // succeeds and `si_pid` stays 0.
  return ::waitid(P_PID, static_cast<id_t>(pid_), &info,
                  WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == 0;
}

void ProgramRun::WaitWhile(State state) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return state_ != state; });
}

void ProgramRun::Wake() {
  // The eventfd stays readable until the supervisor reads it, so a wake sent before it polls is
  // not lost.
  uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
}

bool ProgramRun::WaitUntilHeld() {
  if (!hold_) {
    why_ = "the run was started without a moment to hold";
    return false;
  }
  WaitWhile(State::kRunning);
  std::lock_guard<std::mutex> lock(mutex_);
  if (state_ == State::kHeld) return true;
  // A reason set by the constructor is kept.
  if (why_.empty())
    why_ = "the run ended before " + Describe(*hold_) + " (seen " +
           std::to_string(seen_) + " times)";
  return false;
}

void ProgramRun::Signal(int signal) {
  if (signal == SIGKILL) {
    ::kill(pid_, SIGKILL);
    // A killed thread never repeats its call, so the wait ends when the supervisor sees the
    // process end.
    WaitWhile(State::kHeld);
    return;
  }
  pid_t tid;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kHeld) return;
    // Set before the signal goes out: set afterwards, it could overwrite the kFree of a call
    // already repeated, and the wait below would last until the run ended.
    state_ = State::kSignalled;
    tid = held_tid_;
  }
  // To the held thread itself, so that it is the one interrupted and its
  // call's new beginning shows that the handler has run.
  ::syscall(SYS_tgkill, pid_, tid, signal);
  WaitWhile(State::kSignalled);
}

void ProgramRun::LetGoOnAfterASignal() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kHeld) return;
    state_ = State::kSignalled;
  }
  WaitWhile(State::kSignalled);
}

void ProgramRun::Release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kHeld) return;
    // The supervisor owns the listener and gives the answer itself; the flag must be set before
    // the wake that makes it look.
    release_asked_ = true;
  }
  Wake();
  WaitWhile(State::kHeld);
}

int ProgramRun::Finish() {
  if (finished_) return status_;
  finished_ = true;
  // A held run cannot end, so it is let go before the wait for its end.
  Release();
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  if (supervisor_.joinable()) supervisor_.join();
  // Closed only after the join, since the supervisor polls it.
  if (wake_fd_ >= 0) ::close(wake_fd_);
  // An exit with 3 gives 3; a death by SIGKILL, signal 9, gives 137.
  status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (!out_path_.empty()) {
    out_ = ReadFile(out_path_);
    err_ = ReadFile(err_path_);
    ::unlink(out_path_.c_str());
    ::unlink(err_path_.c_str());
  }
  return status_;
}

}  // namespace veskar
