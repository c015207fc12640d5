#ifndef VANTREL_LINK_STORE_OVERWRITING_FILE_H
#define VANTREL_LINK_STORE_OVERWRITING_FILE_H

#include <string>
#include <string_view>

#include "link/path/local_target.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/store/file_buffer.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// A file gathered in memory and written over its destination once it has all arrived: a
// file with several links, one in a folder that takes no new file, or anything that is not
// a regular file. A regular file is overwritten so that a full disk or a size limit fails
// before any old byte changes, and no signal can stop it halfway.
class overwriting_file final : public destination {
 public:
  // FILE is open for writing on the file NAME in FOLDER (none for a descriptor of the
  // process's own). A REGULAR file is overwritten in place from its start; anything else
  // takes the file as one stream, from where it stands, and a regular file behind it (a
  // descriptor given read-write) ends with it.
  overwriting_file(const std::string& path, local_folder folder, const std::string& name,
                   fd_stream& file, bool regular, bool holds_data);
  ~overwriting_file() override;

  void write(std::string_view bytes) override;
  void store(outcome_hold& final) override;

 private:
  void overwrite(outcome_hold& final);
  // A regular file behind a descriptor ends where the new file written through it ends;
  // where it cannot be cut there, the old bytes after it stay, and the run warns of them.
  void cut_after_written();
  // Takes an exclusive lock on the file, waiting for it as the time-out allows; fails the
  // store, the old file whole, when another program holds it longer.
  void lock() const;
  // The old content is gone: the received file is kept elsewhere, and named in the failure.
  [[noreturn]] void lost(int error) const;
  // The path of a private copy of the received file, in the file's own folder or else in
  // the temporary folder; empty when neither takes it.
  std::string keep_copy() const;
  // Writes the copy into FOLDER under a fresh name that begins with START: the name, or
  // empty when it cannot.
  std::string copy_into(const local_folder& folder, const std::string& start) const;

  local_folder folder_;
  std::string name_;
  fd_stream& file_;
  bool regular_;
  file_buffer memory_;
};

}  // namespace vantrel

#endif
