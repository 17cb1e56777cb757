// The terminal seam: the program's standard streams and keyboard.
#pragma once

#include <memory>
#include <string_view>

#include "base/interruption.h"
#include "base/screen.h"

namespace veskar {

class Terminal {
 public:
  virtual ~Terminal() = default;
  virtual bool OutputIsTerminal() = 0;
  virtual bool InputIsTerminal() = 0;
  virtual void WriteOut(std::string_view bytes) = 0;
  virtual void WriteErr(std::string_view bytes) = 0;
  virtual void Flush() = 0;
  // Discards keys typed ahead, then waits for one key, read raw and not
  // echoed, or until `interruption` (when given) has a signal.
  virtual void WaitForKey(const Interruption* interruption) = 0;
};

// Standard input, output and error of the process.
std::unique_ptr<Terminal> MakeRealTerminal();

// Mirrors the screen model to a terminal as it changes: clear as cursor home
// plus erase display, cursor placement by absolute position, text in UTF-8.
// No alternate screen: what is drawn stays after the program ends.
class TerminalMirror : public ScreenSink {
 public:
  TerminalMirror(Terminal& terminal, const Screen& screen)
      : terminal_(terminal), screen_(screen) {}
  void Cleared() override;
  void CursorMoved(int row, int column) override;
  void Printed(std::string_view bytes) override;
  void Scrolled() override;
  void Flush() override;

 private:
  Terminal& terminal_;
  const Screen& screen_;
};

}  // namespace veskar
