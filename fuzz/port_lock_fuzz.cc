// The reader of UUCP lock files on whatever may stand at a lock's path: the input's first
// byte chooses what (nothing, a FIFO, a folder, a symbolic link, or a regular file) and, for
// a regular file, its age and whether blanks up to the reader's limit stand before the rest
// of the input, which is the file's content. A FIFO is never waited on, and what a regular
// file says of its holder is what other programs' lock files mean.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/lock/port_lock_posix.h"
#include "private_folder.h"

namespace {

namespace fs = std::filesystem;
using vantrel::lock_file;

// What the reader reads of a file at most.
constexpr std::size_t read_at_most = 64 * 1024;
// No process has this pid or a larger one (the kernel's PID_MAX_LIMIT).
constexpr long long largest_pid = 4 * 1024 * 1024;

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool digit(char c) { return c >= '0' && c <= '9'; }
// A byte that the text of a lock may hold: printable ASCII or a blank.
bool text_byte(char c) { return blank(c) || (c >= 0x20 && c <= 0x7e); }

// What a lock file of CONTENT says, as other programs write them: the 4-byte binary form (a
// native int) where one of its bytes cannot be text; else the first decimal number after any
// blanks, whatever follows. The reader sees the first 64 KiB, and knows it has seen all of
// the file only when the file is shorter; a number that runs up to that limit may be cut.
struct expected_lock {
  enum class form { pid, blank, no_pid };
  form what = form::no_pid;
  long long pid = 0;  // form::pid: the number, up to just past INT_MAX
};

expected_lock expected(std::string_view content) {
  using form = expected_lock::form;
  const bool whole = content.size() < read_at_most;
  content = content.substr(0, read_at_most);
  bool text = true;
  for (const char c : content) text = text && text_byte(c);
  if (content.size() == 4 && !text) {
    int binary;
    std::memcpy(&binary, content.data(), 4);
    return {form::pid, binary};
  }
  std::size_t at = 0;
  while (at < content.size() && blank(content[at])) ++at;
  if (at == content.size()) return {whole ? form::blank : form::no_pid, 0};
  if (!digit(content[at])) return {form::no_pid, 0};
  long long value = 0;
  for (; at < content.size() && digit(content[at]); ++at) {
    value = value > INT_MAX ? value : value * 10 + (content[at] - '0');
  }
  if (at == content.size() && !whole) return {form::no_pid, 0};
  return {form::pid, value};
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<long>(content.size()));
}

// How long ago a regular file was last written: now, a minute or an hour ago, or a minute
// ahead (made before the clock went back).
long long age_of(unsigned choice) {
  constexpr long long ages[] = {0, 60, 3600, -60};
  return ages[choice % 4];
}

void set_age(const std::string& path, long long age) {
  if (age == 0) return;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const timespec times[2] = {now, {now.tv_sec - age, 0}};
  vantrel::fuzz::check(utimensat(AT_FDCWD, path.c_str(), times, 0) == 0, "utimensat");
}

void check_regular(const std::string& path, const lock_file& lock, std::string_view content,
                   long long age) {
  using vantrel::fuzz::check;
  struct stat info {};
  check(stat(path.c_str(), &info) == 0, "stat");
  check(lock.device == info.st_dev && lock.inode == info.st_ino, "the file read");
  const expected_lock says = expected(content);
  switch (says.what) {
    case expected_lock::form::blank:
      // No pid yet: being written while it is young, stale later.
      if (age == 0) {
        check(lock.what == lock_file::kind::unseen && lock.reason == "no pid in it yet",
              "a young blank lock is in use");
      } else {
        check(lock.what == lock_file::kind::stale, "an old blank lock is stale");
      }
      check(lock.pid == 0, "a blank lock's pid");
      return;
    case expected_lock::form::no_pid:
      check(lock.what == lock_file::kind::unseen && lock.reason == "no pid in its text",
            "text with no pid is in use");
      check(lock.pid == 0, "no pid");
      return;
    case expected_lock::form::pid:
      break;
  }
  // A number that no process can have is read as 0.
  const pid_t pid = says.pid > 0 && says.pid <= INT_MAX ? static_cast<pid_t>(says.pid) : 0;
  check(lock.pid == pid, "the pid");
  check(lock.reason.empty(), "a pid gives no reason");
  if (pid == getpid()) {
    check(lock.what == lock_file::kind::own, "this process's own");
  } else if (pid == 0 || pid >= largest_pid) {
    check(lock.what == lock_file::kind::stale, "no process has it");
  } else if (pid == 1) {
    check(lock.what == lock_file::kind::live, "the first process lives");
  } else {
    // Whether another process lives may change meanwhile.
    check(lock.what == lock_file::kind::live || lock.what == lock_file::kind::stale,
          "live or stale");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrel::fuzz::check;
  if (size == 0) return 0;
  const std::string path = vantrel::fuzz::private_folder() + "/LCK..ttyS0";
  const std::string beside = vantrel::fuzz::private_folder() + "/target";
  std::error_code ignored;
  fs::remove_all(path, ignored);
  fs::remove(beside, ignored);
  std::string content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned what = data[0] % 8;
  const long long age = age_of(data[0] / 8);
  // Blanks of all four kinds, so that the rest of the input stands at the reader's limit.
  if (data[0] & 0x20) {
    std::string blanks;
    while (blanks.size() < read_at_most - 16) blanks += " \t\r\n";
    content.insert(0, blanks);
  }
  switch (what) {
    case 0:
      break;
    case 1:
      check(mkfifo(path.c_str(), 0600) == 0, "mkfifo");
      break;
    case 2:
      fs::create_directory(path);
      break;
    case 3:
      write_file(beside, content);
      fs::create_symlink(beside, path);
      break;
    default:
      write_file(path, content);
      set_age(path, age);
  }

  const lock_file lock = vantrel::read_lock(path);
  switch (what) {
    case 0:
      check(lock.what == lock_file::kind::none, "nothing there");
      return 0;
    case 1:
      check(lock.what == lock_file::kind::not_a_lock && lock.reason == "a FIFO", "a FIFO");
      return 0;
    case 2:
      check(lock.what == lock_file::kind::not_a_lock && lock.reason == "a folder", "a folder");
      return 0;
    case 3:
      check(lock.what == lock_file::kind::not_a_lock && lock.reason == "a symbolic link", "a link");
      return 0;
  }
  check_regular(path, lock, content, age);
  return 0;
}
