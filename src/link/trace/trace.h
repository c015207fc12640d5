#ifndef VANTREL_LINK_TRACE_TRACE_H
#define VANTREL_LINK_TRACE_TRACE_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/trace/trace_text.h"  // IWYU pragma: export

namespace vantrel {

// A run's trace of what went on the line and came off it, in a file. Records are kept in
// memory and written out in large pieces between waits, and at the end; a terminating
// signal writes what there is and a last line naming it, with async-signal-safe calls only.
// A trace into the file of standard output or standard error, where the console writes, is
// kept whole in memory and written at its end, after the console's last text.
class line_trace {
 public:
  line_trace();
  ~line_trace();
  line_trace(const line_trace&) = delete;
  line_trace& operator=(const line_trace&) = delete;

  // Makes PATH, the trace of a run of VERSION on DEVICE with TIMEOUT, refusing (a failure
  // with the set-up status) a PATH that cannot be made, or that is the device or one of
  // LOCAL_FILES (the run's local file) already or once made. A PATH that names one of the
  // run's own descriptors is written where that descriptor stands, not emptied.
  void open(const std::string& path, std::string_view version, std::string_view device,
            std::chrono::milliseconds timeout, const std::vector<std::string>& local_files);
  bool is_open() const;
  const std::string& path() const;

  // The line is set up as LINE says, its settings in words (none: it is no terminal): the
  // first line.
  void line_ready(const std::optional<std::string>& line);
  // The line is given back: from here on the trace's reader is waited for as long as it
  // takes, as long as no terminating signal comes, rather than within the time-out.
  void line_given_back();
  // BYTES went DIRECTION in one call.
  void record(trace_direction direction, const char* bytes, std::size_t size);
  // Ends the trace with the run's exit STATUS and MESSAGE, once the console's last text is
  // written, and closes it. The reason the trace is incomplete (a write error), or "".
  std::string end(int status, std::string_view message);

 private:
  // The file, its memory and what a signal reads of them: the system's.
  struct state;
  std::unique_ptr<state> state_;
};

}  // namespace vantrel

#endif
