#ifndef VANTREL_LINK_STREAM_FD_STREAM_POSIX_H
#define VANTREL_LINK_STREAM_FD_STREAM_POSIX_H

#include <sys/types.h>

#include <string>
#include <system_error>

#include "link/stream/channel_stream.h"
#include "link/stream/descriptor_channel_posix.h"

namespace vantrel {

// A stream of the kind STREAM on one POSIX descriptor of its own (descriptor_channel), which
// it opens or takes over and closes at its close. Its error() is the errno of the first
// failure; 0 when there was none, or it was the end of input.
template <class Stream>
class descriptor_stream : public Stream {
 public:
  ~descriptor_stream() override {
    if (this->is_open()) descriptor_stream::close();
  }

  // Opens PATH with the open(2) FLAGS; a created file gets MODE less the umask.
  void open(const std::string& path, int flags, mode_t mode = 0666) {
    if (const std::error_code error = channel_.open(path, flags, mode)) {
      this->open_failed(path, error);
      return;
    }
    this->attach(channel_, path);
  }
  // Takes over FD, already open on PATH.
  void adopt(int fd, const std::string& path) {
    channel_.adopt(fd);
    this->attach(channel_, path);
  }
  void close() override {
    if (!this->is_open()) {
      Stream::close();
      return;
    }
    Stream::close();
    if (const std::error_code error = channel_.close()) this->record_failure(error);
  }

  int error() const { return Stream::error().value(); }
  int fd() const { return channel_.fd(); }

 private:
  descriptor_channel channel_;
};

// A local file's stream: unbuffered reads and writes.
class fd_stream : public descriptor_stream<channel_stream> {};
// Buffered input and output on a descriptor of their own.
using fd_in_stream = descriptor_stream<in_stream>;
using fd_out_stream = descriptor_stream<out_stream>;

}  // namespace vantrel

#endif
