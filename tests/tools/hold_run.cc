// hold_run HELD_FILE CALL NAME COUNT PROGRAM [ARGUMENT...]
//
// Runs PROGRAM held at its COUNT-th system call number CALL that names NAME
// (see ProgramRun), for a test whose program runs where the test cannot be
// its parent: on a terminal of tmux. When the run is held, HELD_FILE is
// made; once a signal sent from elsewhere (Ctrl-C on the terminal) has been
// taken by the held thread, the run goes on. Ends with the program's exit
// status (128 + n for a death by signal n); 70 when the moment never came.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "support/program_run.h"

int main(int argc, char** argv) {
  if (argc < 6) {
    std::fprintf(stderr,
                 "usage: hold_run HELD_FILE CALL NAME COUNT PROGRAM "
                 "[ARGUMENT...]\n");
    return 64;
  }
  // Ctrl-C reaches every process of the terminal's foreground group; it is
  // meant for the program alone, whose signals start at their defaults.
  std::signal(SIGINT, SIG_IGN);
  std::signal(SIGQUIT, SIG_IGN);
  const veskar::Moment moment{std::atoi(argv[2]), argv[3], std::atoi(argv[4])};
  veskar::ProgramRun run(std::vector<std::string>(argv + 5, argv + argc),
                         moment, veskar::Output::kInherited);
  if (!run.WaitUntilHeld()) {
    std::fprintf(stderr, "hold_run: %s\n", run.why().c_str());
    run.Finish();
    return 70;
  }
  std::ofstream(argv[1]) << "held\n";
  run.LetGoOnAfterASignal();
  return run.Finish();
}
