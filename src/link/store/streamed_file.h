#ifndef VANTREL_LINK_STORE_STREAMED_FILE_H
#define VANTREL_LINK_STORE_STREAMED_FILE_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "link/path/local_target.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// A fetched file into a pipe, a FIFO, a socket, a terminal or another device, whose reader
// takes it at its own pace. While the line is claimed each block goes out as far as the
// reader takes it at once, never waiting for it (nor for a terminal that is stopped, or
// that would stop the run in the background); the rest is kept in memory, in order. Once
// the line is given back, write_rest() writes what is kept, waiting on the reader as long
// as it takes, as cat would. A failed write is reported at the store, once the whole file
// has come off the line. A FIFO that no program read when the fetch began is opened only
// then, waiting for its reader, the whole file kept until it comes.
class streamed_file final : public destination {
 public:
  // A FIFO not open yet: NAME in FOLDER, found as FOUND; FOLLOW: NAME is a magic link of the
  // process file system, to be followed.
  struct unopened_fifo {
    local_folder folder;
    std::string name;
    bool follow = false;
    struct stat found {};
  };

  // FILE is open for writing on PATH.
  streamed_file(const std::string& path, fd_stream& file);
  // FILE is opened on FIFO, at PATH, once the line is given back.
  streamed_file(const std::string& path, fd_stream& file, unopened_fifo fifo);
  ~streamed_file() override;

  void write(std::string_view bytes) override;
  void store(outcome_hold& final) override;
  void write_rest(outcome_hold& final) override;

 private:
  // Writes what is kept as far as it goes without waiting.
  void write_now();
  // Writes as much of TEXT as goes without waiting: the count, or -1 on a failure, which is
  // recorded.
  long write_some(std::string_view text);
  // Closes the file, the whole file written: the run's outcome is final.
  void finish(outcome_hold& final);

  fd_stream& file_;
  std::optional<unopened_fifo> unopened_;
  int nonblocking_ = -1;  // a file description of its own on the same file; -1: none
  bool socket_ = false;
  bool terminal_ = false;
  bool waits_itself_ = false;  // its own description is non-blocking already (a FIFO)
  std::string kept_;
  std::size_t written_ = 0;  // of kept_
  std::size_t received_ = 0;
  int error_ = 0;
};

}  // namespace vantrel

#endif
