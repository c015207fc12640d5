// The reader of UUCP lock files on whatever may stand at a lock's path: the input's first
// byte chooses what (nothing, a FIFO, a folder, a symbolic link, or a regular file), the rest
// is the file's content. A FIFO is never waited on, and the pid read is the one the file
// holds, as text or in the 4-byte binary form.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "link/port_lock.h"
#include "private_folder.h"

namespace {

namespace fs = std::filesystem;
using vantrel::lock_file;

bool text_byte(char c) { return c == ' ' || c == '\n' || (c >= '0' && c <= '9'); }

// The pid in the first 128 bytes of a lock file (no lock file is longer), plainly: 4 bytes
// with one that is no text's byte are a native int; else the first line, when it holds
// spaces and digits only and at least one digit, gives its first number, up to INT_MAX.
pid_t expected_pid(std::string_view content) {
  content = content.substr(0, 128);
  bool all_text = true;
  for (const char c : content) all_text = all_text && text_byte(c);
  if (content.size() == 4 && !all_text) {
    int binary;
    std::memcpy(&binary, content.data(), 4);
    return binary;
  }
  const std::string_view line = content.substr(0, content.find('\n'));
  bool digit = false;
  for (const char c : line) {
    if (c != ' ' && (c < '0' || c > '9')) return 0;
    digit = digit || c != ' ';
  }
  if (!digit) return 0;
  std::size_t at = line.find_first_not_of(' ');
  long long value = 0;
  for (; at < line.size() && line[at] != ' '; ++at) {
    value = value * 10 + (line[at] - '0');
    if (value > INT_MAX) return 0;
  }
  return static_cast<pid_t>(value);
}

void write_file(const std::string& path, std::string_view content) {
  std::ofstream(path, std::ios::binary).write(content.data(), static_cast<long>(content.size()));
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
  const std::string_view content(reinterpret_cast<const char*>(data) + 1, size - 1);
  const unsigned what = data[0] % 8;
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
  struct stat info {};
  check(stat(path.c_str(), &info) == 0, "stat");
  check(lock.device == info.st_dev && lock.inode == info.st_ino, "the file read");
  check(lock.pid == expected_pid(content), "the pid");
  check(lock.what == (lock.pid == getpid()                 ? lock_file::kind::own
                      : lock.what == lock_file::kind::live ? lock_file::kind::live
                                                           : lock_file::kind::stale),
        "own, live or stale");
  check(lock.pid > 0 || lock.what == lock_file::kind::stale, "no pid is stale");
  return 0;
}
