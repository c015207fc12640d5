#ifndef VANTREL_LINK_STREAM_CHANNEL_STREAM_H
#define VANTREL_LINK_STREAM_CHANNEL_STREAM_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

class line_trace;
enum class trace_direction;

// A stream over a byte channel that another owns. Failures are kept in the state flags, with
// the error of the first one; a flag once set stays set until the stream is attached again.
// close() is virtual: whatever a kind of stream must do at its close (flush) happens through
// any reference to it.
//
// With a time-out set, every wait on the channel ends after that long without the data it
// waits for: the stream then fails with timed_out() set.
class channel_stream {
 public:
  using clock = std::chrono::steady_clock;

  channel_stream() = default;
  channel_stream(const channel_stream&) = delete;
  channel_stream& operator=(const channel_stream&) = delete;
  virtual ~channel_stream() = default;

  // Reads and writes through CHANNEL, named PATH, until the close; the flags start afresh.
  void attach(byte_channel& channel, const std::string& path);
  // Lets go of the channel; a stream that is not open fails.
  virtual void close();

  bool is_open() const { return channel_ != nullptr; }
  bool good() const { return !eof_ && !fail_ && !bad_; }
  bool fail() const { return fail_; }
  bool bad() const { return bad_; }
  bool timed_out() const { return timed_out_; }
  // The first failure; none when there was none, or it was the end of input.
  const std::error_code& error() const { return error_; }
  const std::string& path() const { return path_; }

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

  // Reads from the channel until the end of input, an error or LIMIT bytes.
  // The local file of a send is read this way.
  std::string read_all(std::size_t limit);
  // Hands every byte of DATA to the channel, unbuffered, waiting for room as the time-out
  // allows.
  void write_all(std::string_view data);

 protected:
  // One read of at most SIZE bytes, waiting for input as the time-out allows. Returns the
  // bytes read, 0 at the end of input, on an error or on a time-out (all recorded in the
  // flags).
  std::size_t read_some(char* dest, std::size_t size);
  void record_failure(const std::error_code& error);
  void mark_failed() { fail_ = true; }
  // An open of PATH that failed with ERROR: the stream stays closed.
  void open_failed(const std::string& path, const std::error_code& error);

 private:
  // When the wait of a call that starts now ends.
  wait_deadline deadline() const;
  ticker* tick() { return ticker_ ? &ticker_ : nullptr; }

  byte_channel* channel_ = nullptr;
  bool eof_ = false;
  bool fail_ = false;
  bool bad_ = false;
  bool timed_out_ = false;
  std::error_code error_;
  std::string path_;
  std::chrono::milliseconds timeout_{0};
  std::optional<clock::time_point> fixed_deadline_;
  ticker ticker_;
  line_trace* trace_ = nullptr;
  trace_direction direction_{};
};

// Output with a buffer: bytes wait until a flush hands them to the channel in one write.
class out_stream : public channel_stream {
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
class in_stream : public channel_stream {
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
  // received(), which the channel delivered them to.
  std::size_t discard();
  // Every byte the channel has delivered so far.
  std::uint64_t received() const { return received_; }
  // BYTES came off the channel past the stream and were dropped: to the trace as such.
  void trace_dropped(const char* bytes, std::size_t size);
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
