#ifndef VANTREL_LINK_TRACE_TRACE_H
#define VANTREL_LINK_TRACE_TRACE_H

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// Which way the bytes of a trace record went: host to Portfolio, Portfolio to host, or from
// the Portfolio and dropped by the settle before the request.
enum class trace_direction { to_portfolio, from_portfolio, discarded };

// The time NANOSECONDS as seconds with six decimals ("0.012345"), into OUT, which holds at
// least 32 bytes; returns its length. Safe in a signal handler.
std::size_t format_seconds(std::int64_t nanoseconds, char* out);

// One record of a trace: its first line gives the time since the run began (NANOSECONDS),
// the direction, the count, then 16 bytes in hex and as printable text; every further 16
// bytes take a continuation line with their offset in the count's place. Appended to OUT.
void format_record(std::int64_t nanoseconds, trace_direction direction, std::string_view bytes,
                   std::string& out);

// The first line of a trace: VERSION, DEVICE, the LINE's settings in words, and the TIMEOUT.
std::string format_header(std::string_view version, std::string_view device, std::string_view line,
                          std::chrono::milliseconds timeout);

// The last line of a trace: when it ended, its exit STATUS and MESSAGE ("ok", or the line
// the run printed).
std::string format_end(std::int64_t nanoseconds, int status, std::string_view message);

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

  // How the trace's descriptor is written without waiting: as it is (its own non-blocking
  // description, or a regular file), by a socket's send that does not wait, or, on a
  // blocking description shared with others, a piece at a time once it polls writable.
  enum class writes { direct, socket, polled };

  // Makes PATH, the trace of a run of VERSION on DEVICE with TIMEOUT, refusing (a failure
  // with the set-up status) a PATH that cannot be made, or that is the device or one of
  // LOCAL_FILES (the run's local file) already or once made. A PATH that names one of the
  // run's own descriptors is written where that descriptor stands, not emptied.
  void open(const std::string& path, std::string_view version, std::string_view device,
            std::chrono::milliseconds timeout, const std::vector<std::string>& local_files);
  bool is_open() const { return fd_ >= 0; }
  const std::string& path() const { return path_; }

  // The line is set up as LINE says, its settings in words (none: it is no terminal): the
  // first line.
  void line_ready(const std::optional<std::string>& line);
  // The line is given back: from here on the trace's reader is waited for as long as it
  // takes, as long as no terminating signal comes, rather than within the time-out.
  void line_given_back() { waits_for_reader_ = true; }
  // BYTES went DIRECTION in one call.
  void record(trace_direction direction, const char* bytes, std::size_t size);
  // Ends the trace with the run's exit STATUS and MESSAGE, once the console's last text is
  // written, and closes it. The reason the trace is incomplete (a write error), or "".
  std::string end(int status, std::string_view message);

 private:
  std::int64_t since_start() const;
  void append(std::string_view text);
  // The memory doubled, for a trace kept whole.
  void grow();
  void flush();
  // What a terminating signal writes, for interrupt's record.
  static void at_signal(void* self, int signal_number);

  std::int64_t start_ns_;
  int fd_ = -1;
  writes writes_ = writes::direct;
  // Why the trace was given up (errno), or 0; a signal then writes nothing more.
  volatile std::sig_atomic_t error_ = 0;
  std::string path_;
  std::string version_, device_;
  std::chrono::milliseconds timeout_{0};
  bool waits_for_reader_ = false;  // the line is given back
  // The trace shares its file with the console's text: it is kept whole until its end.
  bool kept_whole_ = false;
  // The first line of a trace whose line was never set up, for a signal before that.
  std::string unready_header_;
  volatile std::sig_atomic_t header_written_ = 0;
  std::unique_ptr<char[]> buffer_;
  std::size_t capacity_ = 0;
  // The bytes of buffer_ that are whole, as a signal may read them.
  volatile std::sig_atomic_t used_ = 0;
  // The bytes of buffer_ that a flush under way has written already.
  volatile std::sig_atomic_t flushed_ = 0;
  std::string scratch_;  // a record, formatted
};

}  // namespace vantrel

#endif
