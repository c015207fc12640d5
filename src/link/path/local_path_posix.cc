#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <string_view>

#include "link/base/failure.h"
#include "link/base/file_part.h"
#include "link/base/message.h"
#include "link/path/local_path.h"
#include "link/path/local_target_posix.h"

namespace vantrel {

int standard_descriptor_named(const std::string& path) {
  if (path == "-") return STDOUT_FILENO;
  try {
    const local_target target = resolve_destination(path);
    if (target.own_descriptor >= 0) ::close(target.own_descriptor);
    return target.own_number;
  } catch (const failure&) {
    return -1;  // refused later, when the file is opened
  }
}

void refuse_closed_descriptor(const std::string& path, bool source,
                              const closed_descriptors& closed) {
  constexpr std::string_view names[] = {"standard input", "standard output", "standard error"};
  const int fd = path == "-" ? (source ? STDIN_FILENO : STDOUT_FILENO) : own_descriptor_named(path);
  if (fd < STDIN_FILENO || fd > STDERR_FILENO || !closed.standard[fd]) return;
  // "-" is shown as the stream's own name, which says the rest.
  if (path == "-") refuse(names[fd], "closed");
  refuse(path, std::string(names[fd]) + " is closed");
}

std::string fetched_file_path(const std::string& path, const std::string& name) {
  if (path == "-") return path;
  // A link planted in a sticky folder is refused before it is taken for a folder.
  const local_target planted = resolve_source(path);
  struct stat info {};
  if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return path;
  const std::string last(file_part(name));
  if (last.empty() || last == "." || last == "..") {
    refuse(path, "a folder, and '" + escaped(name) + "' has no file name to store the file under");
  }
  return path.ends_with("/") ? path + last : path + "/" + last;
}

}  // namespace vantrel
