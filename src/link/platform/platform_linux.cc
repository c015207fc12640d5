// The platform on Linux: its serial ioctls, a POSIX timer on a real-time signal, /proc, sysfs
// and the file calls that only Linux has.
#include <fcntl.h>
#include <limits.h>
#include <linux/magic.h>
#include <linux/serial.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <sys/random.h>
#include <sys/signalfd.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/base/message.h"
#include "link/base/whole_number.h"
#include "link/platform/lock_table_linux.h"
#include "link/platform/platform.h"
#include "link/platform/saved_signal_mask_posix.h"
#include "link/platform/signal_descriptor_posix.h"

namespace vantrel::platform {
namespace {

// A device number as the kernel hands it out in 32 bits (TIOCGDEV, /proc/PID/stat).
dev_t from_kernel(unsigned int number) {
  return makedev((number & 0xfff00u) >> 8, (number & 0xffu) | ((number >> 12) & 0xfff00u));
}

timer_t as_timer(void* handle) {
  timer_t timer{};
  static_assert(sizeof timer <= sizeof handle);
  std::memcpy(&timer, &handle, sizeof timer);
  return timer;
}

// Where the open FD is now, as the process file system tells it; empty where it cannot.
std::string now_at(int fd) {
  std::string text(PATH_MAX, '\0');
  const std::string self = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t n = readlink(self.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) == text.size()) return {};
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// Whether process PROCESS (its folder in /proc) has a descriptor open on a file that MATCHES.
bool has_open(const std::filesystem::path& process,
              const std::function<bool(const struct stat&)>& matches) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator fd(process / "fd", error), end; !error && fd != end;
       fd.increment(error)) {
    struct stat info {};
    if (stat(fd->path().c_str(), &info) == 0 && matches(info)) return true;
  }
  return false;
}

}  // namespace

std::string_view name() { return "linux"; }

std::optional<bool> set_low_latency(int fd, const std::function<void(int flags)>& before) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) != 0 || (serial.flags & ASYNC_LOW_LATENCY) != 0) {
    return std::nullopt;
  }
  before(serial.flags);
  serial.flags |= ASYNC_LOW_LATENCY;
  return ioctl(fd, TIOCSSERIAL, &serial) == 0;
}

void restore_serial_flags(int fd, int flags) {
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0) {
    serial.flags = flags;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
}

std::optional<bool> transmitter_empty(int fd) {
  unsigned int status = 0;
  if (ioctl(fd, TIOCSERGETLSR, &status) != 0) return std::nullopt;
  return (status & TIOCSER_TEMT) != 0;
}

bool claimed_by_another(int fd) {
  int claimed = 0;
  return ioctl(fd, TIOCGEXCL, &claimed) == 0 && claimed != 0;
}

drain_timer::drain_timer() {
  const int wake_signal = SIGRTMIN;
  struct sigaction wake {};
  wake.sa_handler = [](int) {};
  sigemptyset(&wake.sa_mask);
  sigevent event{};
  event.sigev_notify = SIGEV_SIGNAL;
  event.sigev_signo = wake_signal;
  timer_t timer{};
  // Where no timer can be made (the host's limit on pending signals), none is.
  if (sigaction(wake_signal, &wake, nullptr) != 0 ||
      timer_create(CLOCK_MONOTONIC, &event, &timer) != 0) {
    return;
  }
  std::memcpy(&timer_, &timer, sizeof timer);
  // A mask inherited with the signal blocked would keep the timer from ever cutting the wait.
  sigset_t wake_set;
  sigemptyset(&wake_set);
  sigaddset(&wake_set, wake_signal);
  sigset_t old{};
  pthread_sigmask(SIG_UNBLOCK, &wake_set, &old);
  save_mask(old_mask_, old);
  made_ = true;
}

drain_timer::~drain_timer() {
  if (!made_) return;
  timer_delete(as_timer(timer_));
  const sigset_t old = saved_mask(old_mask_);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

void drain_timer::arm(std::chrono::steady_clock::time_point when) {
  using namespace std::chrono;
  const auto in = std::max(duration_cast<nanoseconds>(when - steady_clock::now()), nanoseconds(1));
  itimerspec setting{};
  setting.it_value.tv_sec = static_cast<time_t>(duration_cast<seconds>(in).count());
  setting.it_value.tv_nsec = static_cast<long>((in % seconds(1)).count());
  setting.it_interval.tv_nsec = 10'000'000;
  timer_settime(as_timer(timer_), 0, &setting, nullptr);
}

void drain_timer::disarm() {
  itimerspec off{};
  timer_settime(as_timer(timer_), 0, &off, nullptr);
}

std::optional<dev_t> terminal_behind(int fd) {
  unsigned int number = 0;
  if (ioctl(fd, TIOCGDEV, &number) == 0) return from_kernel(number);
  return std::nullopt;
}

namespace {

// The controlling terminal, from the seventh field of /proc/self/stat; none without one.
std::optional<dev_t> controlling_terminal() {
  std::ifstream in("/proc/self/stat");
  std::string stat;
  std::getline(in, stat);
  // The command name in parentheses may hold spaces; the fields after it do not.
  const std::size_t end = stat.rfind(')');
  if (end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat.substr(end + 1));
  std::string state, parent, group, session;
  unsigned int number = 0;
  if (!(fields >> state >> parent >> group >> session >> number) || number == 0) {
    return std::nullopt;
  }
  return from_kernel(number);
}

}  // namespace

bool is_controlling_terminal(int, dev_t line) { return controlling_terminal() == line; }

bool in_descriptor_file_system(int folder) {
  struct statfs info {};
  return fstatfs(folder, &info) == 0 && info.f_type == PROC_SUPER_MAGIC;
}

bool own_descriptor_table(int folder) {
  // Found by the file system, not by a path's text or where the folder is mounted: a pipe
  // made now is open in this run's table alone, and only that table's entry of its number
  // leads to it (a thread's, task/TID/fd, is the process's own).
  if (!in_descriptor_file_system(folder)) return false;
  int probe[2] = {-1, -1};
  if (pipe2(probe, O_CLOEXEC) != 0) return false;
  struct stat entry {};
  struct stat made {};
  const bool own = fstatat(folder, std::to_string(probe[0]).c_str(), &entry, 0) == 0 &&
                   fstat(probe[0], &made) == 0 && entry.st_dev == made.st_dev &&
                   entry.st_ino == made.st_ino;
  ::close(probe[0]);
  ::close(probe[1]);
  return own;
}

std::string descriptor_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

std::string path_of_descriptor(int fd) { return now_at(fd); }

bool in_process_file_system(std::string_view path) { return path.starts_with("/proc/"); }

int reopen_descriptor(int fd, int flags) { return ::open(descriptor_path(fd).c_str(), flags); }

int open_folder_to_work_in(int at, const char* name) {
  return openat(at, name, O_PATH | O_DIRECTORY | O_CLOEXEC);
}

unsigned device_major(dev_t device) { return major(device); }
unsigned device_minor(dev_t device) { return minor(device); }

bool is_memory_device(dev_t device) {
  constexpr unsigned memory_devices = 1;
  return major(device) == memory_devices;
}

bool is_pseudo_terminal_master(int fd) {
  int number = 0;
  return ioctl(fd, TIOCGPTN, &number) == 0;
}

int signal_descriptor(const sigset_t& held) {
  return signalfd(-1, &held, SFD_NONBLOCK | SFD_CLOEXEC);
}

int open_unnamed_file(int at, const char* named, mode_t mode) {
  return openat(at, named, O_TMPFILE | O_WRONLY | O_CLOEXEC, mode);
}

int link_unnamed_file(int fd, int at, const char* name) {
  const std::string self = descriptor_path(fd);
  if (linkat(AT_FDCWD, self.c_str(), at, name, AT_SYMLINK_FOLLOW) == 0) return 0;
  // Without /proc, the descriptor itself may serve where the kernel allows it.
  if (errno != ENOENT) return -1;
  return linkat(fd, "", at, name, AT_EMPTY_PATH);
}

int rename_no_replace(const char* from, const char* to) {
  return rename_no_replace_at(AT_FDCWD, from, to);
}

int rename_no_replace_at(int at, const char* from, const char* to) {
  if (renameat2(at, from, at, to, RENAME_NOREPLACE) == 0) return 0;
  // A kernel without the call cannot do it in one step, as a file system without the flag.
  if (errno == ENOSYS) errno = EOPNOTSUPP;
  return -1;
}

bool has_access_list(int folder, const std::string& name, const std::string& path) {
  constexpr char list[] = "system.posix_acl_access";
  // The path of NAME that reaches the file through the folder's descriptor.
  const std::string through_folder = descriptor_path(folder) + "/" + name;
  if (lgetxattr(through_folder.c_str(), list, nullptr, 0) >= 0) return true;
  // Without /proc, the path is read again: a list must not be lost for want of it.
  return errno == ENOENT && access("/proc/self/fd", F_OK) != 0 &&
         lgetxattr(path.c_str(), list, nullptr, 0) >= 0;
}

bool append_only(int folder, const std::string& name) {
  struct statx info {};
  return statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS, &info) == 0 &&
         (info.stx_attributes_mask & info.stx_attributes & STATX_ATTR_APPEND) != 0;
}

bool is_unnamed_pipe(int fd) {
  struct statfs info {};
  return fstatfs(fd, &info) == 0 && info.f_type == PIPEFS_MAGIC;
}

bool random_bytes(unsigned char* bytes, std::size_t count) {
  return getrandom(bytes, count, GRND_NONBLOCK) == static_cast<ssize_t>(count);
}

namespace {

// The processes other than this one with a descriptor open on the terminal device DEVICE, in
// /proc's order: MOST of them at most.
std::vector<pid_t> holding(dev_t device, std::size_t most) {
  namespace fs = std::filesystem;
  const std::string self = std::to_string(getpid());
  std::vector<pid_t> found;
  std::error_code error;
  // Processes come and go meanwhile: an entry that cannot be read is passed over.
  for (fs::directory_iterator process("/proc", error), end;
       !error && process != end && found.size() < most; process.increment(error)) {
    const std::string pid = process->path().filename().string();
    if (!whole_number(pid) || pid == self) continue;
    if (has_open(process->path(), [device](const struct stat& info) {
          return S_ISCHR(info.st_mode) && info.st_rdev == device;
        })) {
      found.push_back(static_cast<pid_t>(std::stol(pid)));
    }
  }
  return found;
}

// The text of the kernel's table of locks; none where it cannot be read.
std::optional<std::string> lock_table() {
  std::ifstream file("/proc/locks");
  if (!file) return std::nullopt;
  std::string locks{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (file.bad()) return std::nullopt;
  return locks;
}

}  // namespace

pid_t process_holding(dev_t device) {
  const std::vector<pid_t> found = holding(device, 1);
  return found.empty() ? 0 : found.front();
}

std::vector<pid_t> processes_holding(dev_t device) { return holding(device, SIZE_MAX); }

pid_t lock_holder(dev_t file_system, ino_t inode) {
  const std::string locks = lock_table().value_or("");
  // The process that took a flock() may have ended since, its descriptor kept by a child,
  // and its pid be another process's now: only one that has the file open holds it.
  for (const auto& holders :
       {flock_holders_in(locks, file_system, inode), lock_holders_in(locks, file_system, inode)}) {
    for (const pid_t pid : holders) {
      if (pid > 0 && has_open("/proc/" + std::to_string(pid), [&](const struct stat& info) {
            return info.st_dev == file_system && info.st_ino == inode;
          })) {
        return pid;
      }
    }
  }
  return 0;
}

std::optional<bool> lock_held(dev_t file_system, ino_t inode) {
  const std::optional<std::string> locks = lock_table();
  if (!locks) return std::nullopt;
  return !lock_holders_in(*locks, file_system, inode).empty();
}

std::string program_name(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  if (!std::getline(comm, name) || name.empty()) return {};
  return escaped(name);
}

std::string tty_descriptions(const std::string& root) { return root + "/sys/class/tty"; }

port_name serial_port_name(std::string_view name) {
  if (name.starts_with("ttyUSB") || name.starts_with("ttyACM")) return port_name::port;
  if (name.starts_with("ttyS")) return port_name::uart;
  return port_name::none;
}

std::string join_group_command(const std::string& group) {
  return "sudo usermod -aG " + group + " $USER";
}

}  // namespace vantrel::platform
