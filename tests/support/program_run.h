// A program a test starts in a known environment, optionally held at an
// exact moment of its run so that the test can act on it there (a signal, a
// kill, a second run) whatever the speed of the machine.
#pragma once

#include <sys/types.h>

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace veskar {

// A moment of a run: its `count`-th system call `call` (SYS_openat,
// SYS_renameat, SYS_rename, SYS_linkat, SYS_pwrite64) that names `name`, in
// the run or in a program it started: the name an
// open is given, or the new name of a rename or a link; any call when
// `name` is empty. The run is held as the call begins, before it does
// anything.
struct Moment {
  int call;
  std::string name;
  int count = 1;
};

// Whether process `pid` runs: there, and not a zombie.
bool Alive(pid_t pid);

// Whether `pid`, sent SIGKILL, has died: the kill is delivered when the
// process is next scheduled, which on a loaded machine may be a moment
// after the sender has gone on. Waits for the death, and gives up only
// after half a minute, which no process killed takes.
bool Dies(pid_t pid);

// "the 2nd openat of A250.ZIP", for failure messages.
std::string Describe(const Moment& moment);

// Where the program's standard streams come from and go: /dev/null and
// files of the test's, or the test's own (a terminal).
enum class Output { kCaptured, kInherited };

// Another user to run the program as, for a test run as root.
struct RunAs {
  uid_t uid;
  gid_t gid;
};

class ProgramRun {
 public:
  // Starts `argv` (argv[0] the program's path) in the current folder with
  // every signal at its default and none blocked, the test's environment
  // without COMSPEC and, when captured, standard input from /dev/null and
  // its output and standard error to files under TMPDIR. With `hold`, the run
  // is held at that moment until the test lets it go on.
  explicit ProgramRun(const std::vector<std::string>& argv,
                      std::optional<Moment> hold = std::nullopt,
                      Output output = Output::kCaptured,
                      std::optional<RunAs> user = std::nullopt);
  // Lets a held run go on, kills one still running and waits for it.
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  pid_t pid() const { return pid_; }
  // Whether the program has not ended yet.
  bool Running() const;

  // Waits until the run is held at its moment. False when the run ended
  // first or could not be supervised; `why()` then says which.
  bool WaitUntilHeld();
  const std::string& why() const { return why_; }

  // Sends `signal` to the held thread while the run is held there, and
  // lets the run go on once the run has taken it: its handler has run and
  // the held call begun again, or the run ended. SIGKILL just kills.
  void Signal(int signal);
  // Waits until a signal sent from elsewhere (a key on a terminal) has
  // been taken by the held thread, then lets the run go on.
  void LetGoOnAfterASignal();
  // Lets the held run go on with nothing done.
  void Release();

  // Waits for the run to end: its exit status, 128 + n for a death by
  // signal n. Its output and standard error are then in `out()`, `err()`.
  int Finish();
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }

 private:
  enum class State { kRunning, kHeld, kSignalled, kFree, kEnded };

  void Supervise(int listener);
  // Waits until the state is no longer `state`.
  void WaitWhile(State state);
  void Wake();

  std::optional<Moment> hold_;
  pid_t pid_ = -1;
  std::string out_path_, err_path_, out_, err_, why_;
  bool finished_ = false;
  int status_ = -1;

  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::kRunning;
  int seen_ = 0;                // calls that matched the moment so far
  uint64_t held_id_ = 0;        // the held call's notification
  pid_t held_tid_ = 0;          // the thread that made it
  bool release_asked_ = false;  // set by the test, read by the supervisor
  int wake_fd_ = -1;            // an eventfd that wakes the supervisor
  std::thread supervisor_;
};

// The state folder (XDG_STATE_HOME) every program a test starts is given
// for the user `uid`: a folder of that user's under one the test process
// makes under TMPDIR, so that no run's journal reaches the real user's
// state folder and a run as another user can write its own.
std::string TestStateFolder(uid_t uid, gid_t gid);

// The built veskar binary's path for a run as `user`: the binary itself
// for the test's own user; for another, a copy of it (mode 0755) in a
// folder under TMPDIR that every user may enter, made once for the test
// process. The build may lie under a folder that user cannot enter (root's
// home is 0700), where the binary could not even be started.
std::string VeskarBinaryFor(std::optional<RunAs> user);

// A scratch file name under TMPDIR for the test's own use, made and
// reserved by mkstemp.
std::string TemporaryFileName(const std::string& stem);

}  // namespace veskar
