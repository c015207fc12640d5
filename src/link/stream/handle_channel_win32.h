#ifndef VANTREL_LINK_STREAM_HANDLE_CHANNEL_WIN32_H
#define VANTREL_LINK_STREAM_HANDLE_CHANNEL_WIN32_H

#include <windows.h>

#include <cstddef>
#include <string_view>

#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

// A byte channel on one Windows file HANDLE: ReadFile and WriteFile, the bytes as they are. A
// pipe is waited on for its data until the deadline, a pipe whose writer closed it being the
// end of input; a file on a disk and a device are read as they give.
class handle_channel final : public byte_channel {
 public:
  handle_channel() = default;
  handle_channel(const handle_channel&) = delete;
  handle_channel& operator=(const handle_channel&) = delete;
  ~handle_channel();

  // Reads and writes HANDLE from now on; with OWNED, the channel closes it at its close.
  void adopt(HANDLE handle, bool owned);
  // Lets go of the handle, closing it where it is the channel's own.
  void close();
  bool is_open() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE handle() const { return handle_; }

  io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) override;
  io_result write_some(std::string_view data, wait_deadline until, ticker* tick) override;

 private:
  // Waits until the pipe has bytes to read, its writer is gone or the deadline passed.
  io_result await_pipe(wait_deadline until, ticker* tick) const;

  HANDLE handle_ = INVALID_HANDLE_VALUE;
  bool owned_ = false;
};

}  // namespace vantrel

#endif
