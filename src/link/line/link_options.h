#ifndef VANTREL_LINK_LINE_LINK_OPTIONS_H
#define VANTREL_LINK_LINE_LINK_OPTIONS_H

#include <chrono>
#include <optional>

namespace vantrel {

// Declared, not included: the options stay free of the trace's system headers.
class line_trace;  // IWYU pragma: keep
// IWYU pragma: no_include "link/trace/trace.h"

// What the link of a run does: how long it waits, the line's speed, where it traces.
struct link_options {
  // How long to wait for the Portfolio, or for the line to take output; zero: for ever.
  std::chrono::seconds timeout{30};
  // The line's speed in bits per second during the transfer; none keeps the port's own.
  std::optional<unsigned long> baud;
  // Warnings of the port go to standard error; off when it carries the fetched file.
  bool warnings = true;
  // Where the bytes on the line are traced; null: nowhere.
  line_trace* trace = nullptr;
  // A claim for exclusive use that no program holds a lock for (a killed run's) is cleared:
  // the run takes it over while it runs and ends it with its own. Root's alone to ask.
  bool clear_claim = false;
};

}  // namespace vantrel

#endif
