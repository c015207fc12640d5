#ifndef VANTREL_LINK_LINE_LINK_H
#define VANTREL_LINK_LINE_LINK_H

#include <memory>
#include <string>

#include "link/line/link_options.h"

namespace vantrel {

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
  // What the system keeps of the port's claim for the run (its lock file), released at the
  // close.
  struct port_claim;
  std::unique_ptr<port_claim> claim_;
};

}  // namespace vantrel

#endif
