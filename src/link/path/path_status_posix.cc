/*
 * Asks stat() anew for each answer; it follows links, so a dangling link, like any failed call,
 * gives false.
 */
#include <sys/stat.h>

#include <string>

#include "link/path/path_status.h"
#include "link/platform/platform.h"

namespace vantrel {

bool path_exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

bool path_is_folder(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool path_could_be_port(const std::string& path) {
  // Goes by the path's text, before stat() could follow an entry there to a device.
  if (platform::in_process_file_system(path)) return false;
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISCHR(info.st_mode) &&
         !platform::is_memory_device(info.st_rdev);
}

}  // namespace vantrel
