#include "link/progress.h"

#include <csignal>
#include <iostream>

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
  std::cerr << '\n' << std::flush;
  line_open = 0;
}

bool progress_line_open() { return line_open != 0; }

}  // namespace vantrel
