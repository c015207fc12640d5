/*
 * Joins the whole message into one string before writing it, then leaves through std::exit, which
 * runs static destructors but unwinds no stack.
 */
#include "cli/fatal.h"

#include <cstdlib>
#include <cstring>
#include <iostream>

#include "link/progress.h"

namespace vantrel {

void fatal(std::string_view object, std::string_view reason, int status) {
  if (progress_line_open()) progress_end();
  std::string line = "vantrel: ";
  line.append(object).append(": ").append(reason).append("\n");
  std::cerr << line << std::flush;
  std::exit(status);
}

std::string os_error(int error) { return std::strerror(error); }

}  // namespace vantrel
