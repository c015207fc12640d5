// The list of serial ports on a machine tree built from the input, one entry per line:
// "d PATH" a folder, "f PATH TEXT" a file holding TEXT and a newline, "l PATH TARGET" a
// symbolic link. PATH lies under the tree's root; a TARGET that begins with '/' is taken from
// the root too, a relative one may begin with up to three "..". The list must come out
// whatever the tree holds, stable names first, every line showing no control byte of a
// product name.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ports.h"
#include "fuzz_check.h"
#include "private_folder.h"

namespace {

namespace fs = std::filesystem;

// Links may lead out of the root, at most three levels a link, and a lookup follows at most
// 40 links: the root lies deeper than that in the private folder, below empty folders only,
// so that nothing outside the tree is ever read.
constexpr int depth_of_root = 128;

const std::string& tree_root() {
  static const std::string* const root = [] {
    std::string path = vantrel::fuzz::private_folder();
    for (int level = 0; level < depth_of_root; ++level) path += "/d";
    fs::create_directories(path);
    return new std::string(path + "/root");
  }();
  return *root;
}

std::vector<std::string_view> parts(std::string_view path) {
  std::vector<std::string_view> found;
  for (std::size_t at = 0; at <= path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    found.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return found;
}

// A path under the root with only names in it: no empty part, ".", ".." or NUL.
bool plain_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return false;
  for (const auto part : parts(path)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

// The link target that TARGET stands for, or none when it may lead too far.
std::optional<std::string> link_target(std::string_view target) {
  if (target.starts_with('/')) {
    if (!plain_path(target.substr(1))) return std::nullopt;
    return tree_root() + std::string(target);
  }
  const auto names = parts(target);
  std::size_t ups = 0;
  while (ups < names.size() && ups < 3 && names[ups] == "..") ++ups;
  const std::string_view rest = target.substr(std::min(target.size(), 3 * ups));
  if (ups == names.size()) return std::string(target);  // "..", "../.." or "../../.."
  if (!plain_path(rest)) return std::nullopt;
  return std::string(target);
}

// Makes the folders that lead to PATH, under the root; false when one of them is anything but
// a folder (a link, say, which could lead out of the tree).
bool make_folders_to(const std::string& path) {
  std::string at = tree_root();
  const auto names = parts(path);
  for (std::size_t i = 0; i + 1 < names.size(); ++i) {
    at.append("/").append(names[i]);
    struct stat info {};
    if (lstat(at.c_str(), &info) == 0) {
      if (!S_ISDIR(info.st_mode)) return false;
    } else if (mkdir(at.c_str(), 0755) != 0) {
      return false;
    }
  }
  return true;
}

void add_entry(std::string_view line) {
  if (line.size() < 3 || line[1] != ' ') return;
  const char kind = line[0];
  line.remove_prefix(2);
  const std::size_t space = kind == 'd' ? std::string_view::npos : line.find(' ');
  const std::string path(line.substr(0, space));
  const std::string_view argument =
      space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (!plain_path(path) || !make_folders_to(path)) return;
  const std::string at = tree_root() + "/" + path;
  struct stat info {};
  if (lstat(at.c_str(), &info) == 0) return;
  if (kind == 'd') {
    mkdir(at.c_str(), 0755);
  } else if (kind == 'f') {
    std::ofstream(at, std::ios::binary) << argument << '\n';
  } else if (kind == 'l') {
    if (const auto target = link_target(argument)) symlink(target->c_str(), at.c_str());
  }
}

bool raw_control(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7f;
  });
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // "no serial ports found" would go to standard error at every run without one.
  std::cerr.rdbuf(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using vantrel::fuzz::check;
  std::error_code ignored;
  fs::remove_all(tree_root(), ignored);
  check(mkdir(tree_root().c_str(), 0755) == 0, "mkdir of the root");
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  int entries = 0;
  for (std::size_t at = 0; at < input.size() && entries < 64; ++entries) {
    const std::size_t end = std::min(input.find('\n', at), input.size());
    add_entry(input.substr(at, end - at));
    at = end + 1;
  }

  const auto ports = vantrel::serial_ports(tree_root());
  bool stable = true;
  for (const auto& port : ports) {
    const bool by_id = port.name.starts_with("/dev/serial/by-id/");
    check(by_id || port.name.starts_with("/dev/tty"), "a port's path");
    check(stable || !by_id, "stable names first");
    stable = by_id;
    check(by_id || port.target.empty(), "a target only for a stable name");
    check(!raw_control(port.product), "a product name's control bytes");
  }
  std::ostringstream list;
  check(vantrel::print_ports(list, tree_root()) == !ports.empty(), "printed when found");
  const std::string printed = list.str();
  check(static_cast<std::size_t>(std::count(printed.begin(), printed.end(), '\n')) >= ports.size(),
        "a line for each port");
  return 0;
}
