#include "link/replacing_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string_view>

#include "link/failure.h"
#include "link/interrupt.h"
#include "link/local_target.h"

namespace vantrel {
namespace {

constexpr std::size_t max_block = 0xFFFF;

mode_t new_file_mode() {
  mode_t mask = umask(0);
  umask(mask);
  return 0666 & ~mask;
}

}  // namespace

replacing_file::replacing_file(const std::string& path, const std::string& target,
                               const struct stat* old, fd_stream& file, interrupt_cleanup& cleanup)
    : destination(path, old && old->st_size > 0),
      target_(target),
      file_(file),
      cleanup_(cleanup),
      existed_(old != nullptr),
      block_(new char[max_block]) {
  if (old) {
    mode_ = old->st_mode & 07777;
    owner_ = old->st_uid;
    group_ = old->st_gid;
  }
}

std::unique_ptr<replacing_file> replacing_file::make(const std::string& path,
                                                     const std::string& target,
                                                     const struct stat* old, fd_stream& file,
                                                     interrupt_cleanup& cleanup, int& error) {
  std::unique_ptr<replacing_file> made(new replacing_file(path, target, old, file, cleanup));
  std::string name = folder_of(target) + "/.vantrel-XXXXXX";
  const int fd = cleanup.make_removable_file(name.data());
  if (fd < 0) {
    error = errno;
    return nullptr;
  }
  made->temp_ = name;
  file.adopt(fd, path);
  return made;
}

replacing_file::~replacing_file() {
  if (file_.is_open()) file_.close();
  if (temp_.empty()) return;
  unlink(temp_.c_str());
  cleanup_.forget_file();
}

std::size_t replacing_file::receive(in_stream& in, std::size_t length, std::size_t received) {
  const std::size_t got = in.read(block_.get(), length);
  // A block that did not arrive whole ends the run; it is not worth writing.
  if (got == length && got > 0) {
    file_.write_all(std::string_view(block_.get(), got));
    if (!file_.good()) cannot_store(os_error(file_.error()), received + got);
    written_ += got;
  }
  return got;
}

void replacing_file::store() {
  // The new file gets the old one's permissions and owner, then takes its place in one step.
  // Like rsync, it is not synced to the disk first: that would cost as much time again as
  // the transfer of a large file over a fast line.
  const int fd = file_.fd();
  if (existed_ && (geteuid() != 0 || owner_ == 0)) (void)!fchown(fd, owner_, group_);
  if (fchmod(fd, existed_ ? mode_ : new_file_mode()) != 0) cannot_store(os_error(errno), written_);
  file_.close();
  if (file_.fail()) cannot_store(os_error(file_.error()), written_);
  hold_signals_until_exit();
  if (std::rename(temp_.c_str(), target_.c_str()) != 0) cannot_store(os_error(errno), written_);
  cleanup_.forget_file();
  temp_.clear();
}

}  // namespace vantrel
