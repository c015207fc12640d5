#ifndef VANTREL_LINK_STREAM_FD_STREAM_POSIX_H
#define VANTREL_LINK_STREAM_FD_STREAM_POSIX_H

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "link/stream/wait_tick.h"
#include "link/trace/trace.h"

namespace vantrel {

// A stream on one POSIX descriptor. Failures are kept in the state flags, with the errno of
// the first one; a flag once set stays set until the next successful open. close() is
// virtual: whatever a kind of stream must do at its close (flush, restore the line) happens
// through any reference to it.
//
// With a time-out set, every wait on the descriptor ends after that long without the data
// it waits for: the stream then fails with timed_out() set. A blocking pipe, FIFO or socket
// (a standard stream's, whose file description other processes may share, so that it is not
// made non-blocking) is waited on with poll before each read and write, and written in
// pieces that it takes without blocking.
class fd_stream {
 public:
  using clock = std::chrono::steady_clock;

  fd_stream() = default;
  fd_stream(const fd_stream&) = delete;
  fd_stream& operator=(const fd_stream&) = delete;
  virtual ~fd_stream();

  // Opens PATH with the open(2) FLAGS; a created file gets MODE less the umask.
  void open(const std::string& path, int flags, mode_t mode = 0666);
  // Takes over FD, already open on PATH.
  void adopt(int fd, const std::string& path);
  virtual void close();

  bool is_open() const { return fd_ >= 0; }
  bool good() const { return !eof_ && !fail_ && !bad_; }
  bool fail() const { return fail_; }
  bool bad() const { return bad_; }
  bool timed_out() const { return timed_out_; }
  // errno of the first failure; 0 when there was none, or it was the end of input.
  int error() const { return error_; }
  const std::string& path() const { return path_; }
  int fd() const { return fd_; }

  // How long a wait may last; zero waits for ever.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }
  std::chrono::milliseconds timeout() const { return timeout_; }
  // Until release_deadline(), waits end at one fixed time, TIMEOUT from now, however many
  // waits it takes; otherwise each wait gets the whole time-out.
  void fix_deadline();
  void release_deadline() { fixed_deadline_.reset(); }
  // While set, a wait calls TICK every EVERY and then waits on, within the same time-out.
  void set_tick(std::function<void()> tick, std::chrono::milliseconds every);
  void clear_tick() { ticker_ = {}; }
  // Until the close, the bytes of every read and write call go to TRACE (null: nowhere) as
  // going DIRECTION.
  void trace_to(line_trace* trace, trace_direction direction) {
    trace_ = trace;
    direction_ = direction;
  }
  line_trace* trace() const { return trace_; }

  // Reads from the descriptor until the end of input, an error or LIMIT bytes.
  // The local file of a send is read this way.
  std::string read_all(std::size_t limit);
  // Hands every byte of DATA to the descriptor, unbuffered. On a non-blocking descriptor it
  // waits for room as the time-out allows.
  void write_all(std::string_view data);

 protected:
  // One read call of at most SIZE bytes, retried when a signal interrupts it. On a
  // non-blocking descriptor with nothing to read yet, it waits for input as the time-out
  // allows and reads again. Returns the bytes read, 0 at the end of input, on an error or on
  // a time-out (all recorded in the flags).
  std::size_t read_some(char* dest, std::size_t size);
  void record_failure(int error);
  void mark_failed() { fail_ = true; }

 private:
  // Waits until the descriptor is ready for EVENTS; false, with the flags set, when the
  // time-out ran out first or the wait failed.
  bool await(short events);
  // One read call of at most SIZE bytes, or one write call of DATA or its first part; on a
  // socket neither blocks.
  ssize_t read_call(char* dest, std::size_t size) const;
  ssize_t write_call(std::string_view data) const;

  int fd_ = -1;
  bool eof_ = false;
  bool fail_ = false;
  bool bad_ = false;
  bool timed_out_ = false;
  // A blocking pipe, FIFO or socket: each call waits for it first.
  bool wait_first_ = false;
  bool socket_ = false;
  int error_ = 0;
  std::string path_;
  std::chrono::milliseconds timeout_{0};
  std::optional<clock::time_point> fixed_deadline_;
  ticker ticker_;
  line_trace* trace_ = nullptr;
  trace_direction direction_ = trace_direction::from_portfolio;
};

// Output with a buffer: bytes wait until a flush hands them to the device in one write.
class out_stream : public fd_stream {
 public:
  void put(std::uint8_t byte);
  void write(std::string_view bytes);
  void flush();
  // Flushes pending bytes, then closes.
  void close() override;
  ~out_stream() override;

 private:
  std::string pending_;
};

// Input with a read-ahead buffer: one read call serves as many reads as it returned bytes.
class in_stream : public fd_stream {
 public:
  static constexpr std::size_t buffer_size = 64 * 1024;
  // Reads at least this large skip the buffer when it is empty.
  static constexpr std::size_t direct_read_size = 4096;

  // Waits, within the time-out, for 1 byte. False, BYTE unchanged, when none can be had.
  bool get(std::uint8_t& byte);
  // Copies up to SIZE bytes to DEST, refilling the buffer as needed; returns how many were
  // copied, fewer than SIZE only at the end of input, on an error or a time-out.
  std::size_t read(char* dest, std::size_t size);
  // Copies what is there, up to SIZE bytes, waiting within the time-out only while nothing
  // is; 0 at the end of input, on an error or a time-out.
  std::size_t read_available(char* dest, std::size_t size);
  // Drops what was read ahead and not yet taken: the count. Those bytes stay counted in
  // received(), which the descriptor delivered them to.
  std::size_t discard();
  // Every byte the descriptor has delivered so far.
  std::uint64_t received() const { return received_; }
  void close() override;

 private:
  bool refill();
  std::size_t take(char* dest, std::size_t size);

  std::unique_ptr<char[]> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t received_ = 0;
};

}  // namespace vantrel

#endif
