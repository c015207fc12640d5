#ifndef VANTREL_LINK_REPLACING_FILE_H
#define VANTREL_LINK_REPLACING_FILE_H

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "link/destination.h"
#include "link/fd_stream.h"
#include "link/interrupt.h"

namespace vantrel {

// A file received into a new file beside its target, which then takes the target's place in
// one step: the old file stays whole until then. The new file is removed on any other
// ending, a signal included.
class replacing_file final : public destination {
 public:
  // Makes the new file beside TARGET, with FILE on it; null, with ERROR set, when the folder
  // takes none. OLD, when given, is the file it replaces: the new one takes its permissions
  // and, unless root would give it to another user, its owner.
  // The new file is registered with CLEANUP for removal.
  static std::unique_ptr<replacing_file> make(const std::string& path, const std::string& target,
                                              const struct stat* old, fd_stream& file,
                                              interrupt_cleanup& cleanup, int& error);
  ~replacing_file() override;

  std::size_t receive(in_stream& in, std::size_t length, std::size_t received) override;
  void store() override;

 private:
  replacing_file(const std::string& path, const std::string& target, const struct stat* old,
                 fd_stream& file, interrupt_cleanup& cleanup);

  std::string target_;
  std::string temp_;  // the file being received, until it replaces the target
  fd_stream& file_;
  interrupt_cleanup& cleanup_;
  bool existed_;
  mode_t mode_ = 0;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  std::size_t written_ = 0;
  std::unique_ptr<char[]> block_;
};

}  // namespace vantrel

#endif
