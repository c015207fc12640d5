#include <string>
#include <string_view>

#include "link/base/failure.h"
#include "link/base/file_part.h"
#include "link/base/message.h"
#include "link/path/local_path.h"
#include "link/path/path_status.h"

namespace vantrel {
namespace {

// The separator that PATH, a folder, takes before a name in it: the one it uses, '\' unless
// it uses only '/'; none after a separator or a drive ("C:", its current folder).
std::string separator_after(const std::string& path) {
  if (path.ends_with('\\') || path.ends_with('/') || path.ends_with(':')) return "";
  const bool forward = path.find('/') != std::string::npos && path.find('\\') == std::string::npos;
  return forward ? "/" : "\\";
}

}  // namespace

// Only "-" is standard output by its name: CON and CONOUT$ name the console, wherever
// standard output goes.
int standard_descriptor_named(const std::string& path) { return path == "-" ? 1 : -1; }

void refuse_closed_descriptor(const std::string& path, bool source,
                              const closed_descriptors& closed) {
  constexpr std::string_view names[] = {"standard input", "standard output", "standard error"};
  if (path != "-") return;
  const int stream = source ? 0 : 1;
  if (closed.standard[stream]) refuse(names[stream], "closed");
}

std::string fetched_file_path(const std::string& path, const std::string& name) {
  if (path == "-" || !path_is_folder(path)) return path;
  const std::string last(file_part(name));
  if (last.empty() || last == "." || last == "..") {
    refuse(path, "a folder, and '" + escaped(name) + "' has no file name to store the file under");
  }
  return path + separator_after(path) + last;
}

}  // namespace vantrel
