#ifndef VANTREL_LINK_DESTINATION_H
#define VANTREL_LINK_DESTINATION_H

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <string_view>

#include "link/fd_stream.h"
#include "link/file_buffer.h"

namespace vantrel {

// Where a fetched file goes. The user's file is not touched until store(): a regular file is
// received into a new file beside it, which then replaces it whole; anything else (a FIFO,
// a terminal, /dev/stdout) is written after the whole file has arrived in memory. A
// destination that is left before store() leaves no trace.
class destination {
 public:
  // Checks that PATH can take the file, refusing it (a failure with the set-up status) when
  // it cannot or when it is the serial device DEVICE itself. FILE becomes the stream that
  // receives the data.
  destination(const std::string& path, const struct stat& device, fd_stream& file);
  destination(const destination&) = delete;
  destination& operator=(const destination&) = delete;
  ~destination();

  // True when the data goes to the file as it arrives; false when it is to be gathered in
  // memory and handed to store().
  bool streams() const { return !temp_.empty(); }
  // Hands received data to the file; RECEIVED counts the file's bytes so far, for the message
  // should the file not take it.
  void write(std::string_view data, std::size_t received);
  // Puts the complete file in place: the received file, or MEMORY when nothing streamed.
  void store(const file_buffer& memory);
  // A failure of storing, after RECEIVED bytes of the file.
  [[noreturn]] void cannot_store(const std::string& reason, std::size_t received) const;

 private:
  // Makes the file that receives the data in FOLDER; 0, or the errno of the failure.
  int make_temp(const std::string& folder);
  void remove_temp();

  std::string path_;    // as the user gave it
  std::string target_;  // the file it leads to, through symbolic links
  std::string temp_;    // the file being received, until it replaces the target
  fd_stream& file_;
  bool existed_ = false;
  // A regular file written in place, emptied just before.
  bool truncate_ = false;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  // The target itself, opened before the request, when it is written in place.
  int in_place_ = -1;
};

}  // namespace vantrel

#endif
