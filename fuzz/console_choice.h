#ifndef VANTREL_FUZZ_CONSOLE_CHOICE_H
#define VANTREL_FUZZ_CONSOLE_CHOICE_H

#include <unistd.h>

#include <cstdint>
#include <iostream>
#include <optional>

#include "in_process_line.h"
#include "link/console/console.h"

namespace vantrel::fuzz {

// The console of a run, as two bits of CHOICE ask: quiet, the "+" marks, or a status line,
// which makes the exchange read each block in parts as they come. A console shows a status
// line when standard error is a terminal as it is made: for that moment it is the process's
// pseudo-terminal. Everything a console prints goes to std::cerr, which the targets silence.
inline void make_console(std::optional<console>& display, std::uint8_t choice) {
  const bool marks = (choice & 1) != 0;
  const bool status_line = (choice & 2) != 0;
  if (!status_line) {
    display.emplace(console_options{.quiet = !marks});
    return;
  }
  const int standard_error = dup(STDERR_FILENO);
  dup2(process_terminal(), STDERR_FILENO);
  display.emplace(console_options{.progress = true});
  dup2(standard_error, STDERR_FILENO);
  close(standard_error);
}

// Silences std::cerr: the marks, status lines and warnings of a run at every input.
inline void silence_console() { std::cerr.rdbuf(nullptr); }

}  // namespace vantrel::fuzz

#endif
