#ifndef VANTREL_LINK_STREAM_BYTE_CHANNEL_H
#define VANTREL_LINK_STREAM_BYTE_CHANNEL_H

#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>
#include <system_error>

#include "link/stream/wait_tick.h"

namespace vantrel {

// When a wait gives up: a moment of the steady clock, or none, for ever.
using wait_deadline = std::optional<std::chrono::steady_clock::time_point>;

// How one call on a channel (or a wait on a port) ended.
enum class io_status {
  done,         // it moved COUNT bytes, or the wait ended as asked
  end,          // the end of input: nothing more will come
  timed_out,    // the deadline passed first
  interrupted,  // a signal cut the wait short; the caller may redraw and call again
  failed,       // ERROR says why
};

struct io_result {
  io_status status = io_status::done;
  std::size_t count = 0;
  std::error_code error{};
};

// Bytes in and out of something that may make the caller wait: a file, a pipe, a serial
// line. A call moves what it can at once; only while it can move nothing does it wait, until
// the deadline, calling the tick (where one is given) whenever it is due meanwhile.
class byte_channel {
 public:
  // One read of up to SIZE bytes into DEST.
  virtual io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) = 0;
  // One write of DATA, or of its first part.
  virtual io_result write_some(std::string_view data, wait_deadline until, ticker* tick) = 0;

 protected:
  byte_channel() = default;
  byte_channel(const byte_channel&) = default;
  byte_channel& operator=(const byte_channel&) = default;
  ~byte_channel() = default;
};

}  // namespace vantrel

#endif
