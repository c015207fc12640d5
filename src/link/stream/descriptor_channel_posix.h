#ifndef VANTREL_LINK_STREAM_DESCRIPTOR_CHANNEL_POSIX_H
#define VANTREL_LINK_STREAM_DESCRIPTOR_CHANNEL_POSIX_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "link/platform/write_now_posix.h"
#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {

// A byte channel on one POSIX descriptor of its own. A non-blocking descriptor is read and
// written at once and waited on with poll only when it can take or give nothing; a blocking
// pipe, FIFO or socket (a standard stream's, whose file description other processes may
// share, so that it is not made non-blocking) is waited on with poll before each read and
// write, and written in pieces that it takes without blocking.
class descriptor_channel final : public byte_channel {
 public:
  descriptor_channel() = default;
  descriptor_channel(const descriptor_channel&) = delete;
  descriptor_channel& operator=(const descriptor_channel&) = delete;
  ~descriptor_channel();

  // Opens PATH with the open(2) FLAGS; a created file gets MODE less the umask.
  std::error_code open(const std::string& path, int flags, mode_t mode = 0666);
  // Takes over FD.
  void adopt(int fd);
  // Closes the descriptor; it is gone even when the close reports an error.
  std::error_code close();
  bool is_open() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  io_result read_some(char* dest, std::size_t size, wait_deadline until, ticker* tick) override;
  // Waits until a read would not wait, until UNTIL: as await() below.
  io_result wait_readable(wait_deadline until) const;
  io_result write_some(std::string_view data, wait_deadline until, ticker* tick) override;

 private:
  // Waits until the descriptor is ready for EVENTS: done, or the deadline passed first, a
  // signal cut the wait, or it failed.
  io_result await(short events, wait_deadline until, ticker* tick) const;
  // The same, RESUME set when a signal cut the wait.
  io_result await_again(short events, wait_deadline until, ticker* tick, bool& resume) const;
  // One read call of at most SIZE bytes; on a socket it does not block.
  ssize_t read_call(char* dest, std::size_t size) const;

  int fd_ = -1;
  // A blocking pipe, FIFO or socket: each call waits for it first.
  bool wait_first_ = false;
  // A signal cut the last wait of a read, or of a write: the next one waits on first.
  bool resume_read_ = false;
  bool resume_write_ = false;
  bool socket_ = false;
  // How a write goes: by a send on a socket, a piece once a blocking pipe polled writable,
  // else as it is.
  write_way way_ = write_way::direct;
};

}  // namespace vantrel

#endif
