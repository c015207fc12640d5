#include "link/port_lock.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "link/failure.h"
#include "link/whole_number.h"

namespace vantrel {
namespace {

bool alive(pid_t pid) { return pid > 0 && (kill(pid, 0) == 0 || errno == EPERM); }

[[noreturn]] void refuse_held(const std::string& device, pid_t holder, const std::string& path) {
  refuse(device, "in use by process " + std::to_string(holder) + " (its lock file " + path + ")");
}

}  // namespace

std::string uucp_lock_path(const std::string& device, const std::string& folder) {
  const std::size_t slash = device.find_last_of('/');
  return folder + "/LCK.." + (slash == std::string::npos ? device : device.substr(slash + 1));
}

pid_t live_lock_holder(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  char text[64] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  pid_t pid = 0;
  if (n == sizeof(int)) {
    int binary = 0;  // the binary form: a native int
    std::memcpy(&binary, text, sizeof binary);
    pid = binary;
  } else {
    std::string_view digits(text, static_cast<std::size_t>(n));
    digits.remove_prefix(std::min(digits.find_first_not_of(' '), digits.size()));
    digits = digits.substr(0, digits.find_first_of(" \n"));
    auto value = whole_number(digits);
    if (value && *value < 0x7fffffff) pid = static_cast<pid_t>(*value);
  }
  return pid != getpid() && alive(pid) ? pid : 0;
}

pid_t process_holding(dev_t device) {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(getpid());
  std::error_code error;
  // Processes come and go meanwhile: an entry that cannot be read is passed over.
  for (fs::directory_iterator process("/proc", error), end; !error && process != end;
       process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (!whole_number(pid) || pid == self) continue;
    std::error_code fd_error;
    for (fs::directory_iterator fd(process->path() / "fd", fd_error); !fd_error && fd != end;
         fd.increment(fd_error)) {
      struct stat info {};
      if (stat(fd->path().c_str(), &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) {
        return static_cast<pid_t>(std::stol(pid));
      }
    }
  }
  return 0;
}

void uucp_lock::check(const std::string& device, const std::string& folder) {
  const std::string path = uucp_lock_path(device, folder);
  if (pid_t holder = live_lock_holder(path)) refuse_held(device, holder, path);
}

void uucp_lock::take(const std::string& device, interrupt_cleanup& cleanup,
                     const std::string& folder) {
  const std::string path = uucp_lock_path(device, folder);
  // The pid in ten characters, right-aligned, and a newline.
  std::string text = std::to_string(getpid());
  text.insert(0, text.size() < 10 ? 10 - text.size() : 0, ' ');
  text += '\n';
  // Written whole beside it first, then linked into place: another program never reads a
  // half-written lock, and of two that link at once only one succeeds. Signals wait
  // meanwhile, so that neither file is left behind.
  signals_held hold;
  std::string temp = folder + "/LTMP.vantrel.XXXXXX";
  const int fd = mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return;  // a folder that takes no file: no lock, as without the folder
  const bool written = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  fchmod(fd, 0644);
  ::close(fd);
  for (int attempt = 0; written && attempt < 2; ++attempt) {
    if (link(temp.c_str(), path.c_str()) == 0) {
      cleanup.remove_lock(path);
      path_ = path;
      cleanup_ = &cleanup;
      break;
    }
    if (errno != EEXIST) break;
    // Taken meanwhile by a live process, or left by a dead one: take over only the latter.
    if (pid_t holder = live_lock_holder(path)) {
      unlink(temp.c_str());
      refuse_held(device, holder, path);
    }
    unlink(path.c_str());
  }
  unlink(temp.c_str());
}

void uucp_lock::release() {
  if (path_.empty()) return;
  signals_held hold;
  unlink(path_.c_str());
  cleanup_->forget_lock();
  path_.clear();
}

}  // namespace vantrel
