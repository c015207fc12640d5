#ifndef VANTREL_LINK_STORE_SOURCE_WIN32_H
#define VANTREL_LINK_STORE_SOURCE_WIN32_H

#include <windows.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "link/path/file_identity.h"

namespace vantrel {

// The file a send reads on Windows, SOURCE (UTF-8; "-" for standard input), opened to read
// and refused with the set-up status when it cannot be, or is the serial device DEVICE. Its
// bytes come as they are: a handle's reads change no line end.
class source_file {
 public:
  source_file(const std::string& source, const file_identity& device);
  ~source_file();
  source_file(const source_file&) = delete;
  source_file& operator=(const source_file&) = delete;

  // The file from here to its end, or its first LIMIT bytes; a failure to read refuses it.
  std::string read(std::size_t limit);
  // The size of a file on a disk; none for a pipe or a device.
  std::optional<std::uintmax_t> size() const;
  // True for a pipe or a device: read at its writer's pace.
  bool at_writers_pace() const { return GetFileType(file_) != FILE_TYPE_DISK; }
  const std::string& path() const { return path_; }
  // The open file's handle, which stays this object's.
  HANDLE handle() const { return file_; }

 private:
  std::string path_;
  HANDLE file_;
  bool owned_;
};

// The whole of SOURCE, of at most LIMIT bytes: one that holds more is refused as "larger than
// LIMIT bytes, too large to send" once the first byte past LIMIT is read, not read on.
std::string read_send_source(const std::string& source, const file_identity& device,
                             std::size_t limit);

}  // namespace vantrel

#endif
