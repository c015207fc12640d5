#ifndef VANTREL_LINK_LINE_LINK_H
#define VANTREL_LINK_LINE_LINK_H

#include <chrono>
#include <optional>
#include <string>

#include "link/line/link_streams.h"
#include "link/lock/port_lock_posix.h"
#include "link/trace/trace.h"

namespace vantrel {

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

// The link for one run, closed at the end of its scope however the run ends, so that the line
// is back as it was before the run's handling of signals ends. The constructor opens link_port
// on DEVICE, with link_in and link_out on it, locks it and sets the line up, registering the
// line for a signal to put back; any of it that fails is thrown, with a hint where one helps:
// the group of a port the user may not open, the list of ports for one that does not exist, the
// holder of one in use, the programs that keep a claim alive that no program holds a lock for.
// close() closes link_out and the port's write side, then puts the port back as it was and
// closes link_in and the read side, and throws a failure when output had to be dropped on the
// way.
class link_session {
 public:
  link_session(const std::string& device, const link_options& options);
  ~link_session();
  link_session(const link_session&) = delete;
  link_session& operator=(const link_session&) = delete;
  void close();

 private:
  uucp_lock lock_;
};

}  // namespace vantrel

#endif
