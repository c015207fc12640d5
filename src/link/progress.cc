#include "link/progress.h"

#include <csignal>
#include <iostream>

#include "link/interrupt.h"

namespace vantrel {
namespace {

// Read by the signal handler, so that an interrupted line still ends with its newline.
volatile std::sig_atomic_t line_open = 0;

}  // namespace

void progress_mark() {
  line_open = 1;
  std::cerr << '+';
}

void progress_end() {
  // The newline and the mark that the line is closed go together: a signal handled in
  // between would end the line a second time.
  signals_held hold;
  std::cerr << '\n' << std::flush;
  line_open = 0;
}

bool progress_line_open() { return line_open != 0; }

}  // namespace vantrel
