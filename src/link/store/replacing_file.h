#ifndef VANTREL_LINK_STORE_REPLACING_FILE_H
#define VANTREL_LINK_STORE_REPLACING_FILE_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "link/path/local_target.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/stream/fd_stream_posix.h"

namespace vantrel {

// A file received into a new file beside its target, which then takes the target's place in
// one step: the old file stays whole until then. The new file has no name until the store
// where the file system allows (so that not even SIGKILL leaves it behind); else it is named
// and removed on any other ending, a signal included. Its name, ".vantrel-PID-XXXXXX", tells
// the run that made it. Every step is relative to the target's folder as it was opened.
class replacing_file final : public destination {
 public:
  // Makes the new file in FOLDER, beside the target NAME there, with FILE on it. OLD, when
  // given, is the file it replaces: the new one gets its owner and group now and its
  // permissions at the store. Null, with ERROR set, when the folder takes no new file or
  // the new one cannot have the old one's owner and group.
  // A named new file is registered for removal should a signal end the run. With
  // KEEP_EXISTING (and no OLD), the store takes the name only while it is free, and fails
  // when a file has been made there meanwhile.
  static std::unique_ptr<replacing_file> make(const std::string& path, const local_folder& folder,
                                              const std::string& name, const struct stat* old,
                                              fd_stream& file, int& error,
                                              bool keep_existing = false);
  ~replacing_file() override;

  void write(std::string_view bytes) override;
  void store(outcome_hold& final) override;

 private:
  replacing_file(const std::string& path, const std::string& name, const struct stat* old,
                 fd_stream& file);

  // Makes the new file with a name, where the file system has no unnamed ones: its
  // descriptor, or -1 with errno set.
  int make_named();
  // Gives the new file the old one's owner and group where they differ; false, with errno
  // set, when it cannot.
  bool take_owner() const;
  // The old file's permissions, without a set-user-ID or set-group-ID bit whose owner or
  // group the new file does not have.
  mode_t kept_mode() const;
  // Links the unnamed new file into the target's folder: as the target itself when that is
  // still free, else under a fresh hidden name that the store renames over it.
  void give_name();
  // Renames the named new file to the target's name, never over a file made there
  // meanwhile.
  void rename_to_free_name();
  // The failure of a store that found a file made at the target's name meanwhile.
  [[noreturn]] void made_meanwhile() const;

  local_folder folder_;
  std::string name_;  // the target's, in the folder
  std::string temp_;  // the new file's name there, removed unless the store completes
  fd_stream& file_;
  bool existed_;
  bool keep_existing_ = false;  // a file made at the target meanwhile stays
  bool unnamed_ = false;        // the new file has no name yet
  bool at_target_ = false;      // its name is the target's: no rename is left to do
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::size_t written_ = 0;
};

}  // namespace vantrel

#endif
