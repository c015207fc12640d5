// The platform with POSIX alone: where POSIX cannot tell, the answer is "not known", and the
// callers' fallbacks take over: a named temporary file, a drain that asks the driver, ports
// found by their /dev names, a holder that cannot be seen, no access control lists.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
// major() and minor(): in sys/types.h on the BSDs and macOS, in their own header on glibc.
#if __has_include(<sys/sysmacros.h>)
#include <sys/sysmacros.h>
#endif
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/platform/platform.h"
#include "link/platform/signal_descriptor_posix.h"

namespace vantrel::platform {

std::string_view name() { return "posix"; }

std::optional<bool> set_low_latency(int, const std::function<void(int flags)>&) {
  return std::nullopt;
}

void restore_serial_flags(int, int) {}

std::optional<bool> transmitter_empty(int) { return std::nullopt; }

bool claimed_by_another(int) { return false; }

drain_timer::drain_timer() = default;

drain_timer::~drain_timer() = default;

void drain_timer::arm(std::chrono::steady_clock::time_point) {}

void drain_timer::disarm() {}

std::optional<dev_t> terminal_behind(int) { return std::nullopt; }

// The session's controlling terminal tells its session; any other terminal refuses.
bool is_controlling_terminal(int fd, dev_t) {
  const pid_t session = tcgetsid(fd);
  return session >= 0 && session == getsid(0);
}

namespace {

// The folder that /dev/fd leads to, where the system has one.
bool is_dev_fd(int folder) {
  struct stat opened {};
  struct stat named {};
  return fstat(folder, &opened) == 0 && stat("/dev/fd", &named) == 0 && S_ISDIR(named.st_mode) &&
         opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

}  // namespace

bool in_descriptor_file_system(int folder) { return is_dev_fd(folder); }

bool own_descriptor_table(int folder) { return is_dev_fd(folder); }

std::string descriptor_path(int fd) { return "/dev/fd/" + std::to_string(fd); }

std::string path_of_descriptor(int) { return {}; }

bool in_process_file_system(std::string_view) { return false; }

// Opening /dev/fd/N duplicates the descriptor on some systems, sharing its file description.
int reopen_descriptor(int, int) {
  errno = EOPNOTSUPP;
  return -1;
}

int open_folder_to_work_in(int at, const char* name) {
  // Searching asks no right to read the folder's names, where the system has it.
#ifdef O_SEARCH
  constexpr int search = O_SEARCH;
#else
  constexpr int search = O_RDONLY;
#endif
  return openat(at, name, search | O_DIRECTORY | O_CLOEXEC);
}

unsigned device_major(dev_t device) { return static_cast<unsigned>(major(device)); }
unsigned device_minor(dev_t device) { return static_cast<unsigned>(minor(device)); }

bool is_memory_device(dev_t device) {
  for (const char* memory :
       {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
    struct stat info {};
    if (stat(memory, &info) == 0 && S_ISCHR(info.st_mode) && info.st_rdev == device) return true;
  }
  return false;
}

bool is_pseudo_terminal_master(int fd) { return ptsname(fd) != nullptr; }

int signal_descriptor(const sigset_t&) {
  errno = EOPNOTSUPP;
  return -1;
}

int open_unnamed_file(int, const char*, mode_t) {
  errno = EOPNOTSUPP;
  return -1;
}

int link_unnamed_file(int, int, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

int rename_no_replace(const char*, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

int rename_no_replace_at(int, const char*, const char*) {
  errno = EOPNOTSUPP;
  return -1;
}

bool has_access_list(int, const std::string&, const std::string&) { return false; }

bool append_only(int, const std::string&) { return false; }

bool is_unnamed_pipe(int) { return false; }

bool random_bytes(unsigned char*, std::size_t) { return false; }

pid_t process_holding(dev_t) { return 0; }

std::vector<pid_t> processes_holding(dev_t) { return {}; }

pid_t lock_holder(dev_t, ino_t) { return 0; }

std::optional<bool> lock_held(dev_t, ino_t) { return std::nullopt; }

std::string program_name(pid_t) { return {}; }

std::string tty_descriptions(const std::string&) { return {}; }

// The names that Linux, FreeBSD and macOS give their serial ports' devices.
port_name serial_port_name(std::string_view name) {
  for (std::string_view start : {"ttyUSB", "ttyACM", "ttyS", "cuaU", "cuau", "cu."}) {
    if (name.starts_with(start)) return port_name::port;
  }
  return port_name::none;
}

std::string join_group_command(const std::string&) { return {}; }

}  // namespace vantrel::platform
