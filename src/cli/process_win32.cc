#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <system_error>

#include "cli/process.h"
#include "link/path/local_path.h"

namespace vantrel {
namespace {

// The C runtime's descriptor of STREAM, 0 to 2.
int descriptor_of(standard_stream stream) {
  switch (stream) {
    case standard_stream::input:
      return 0;
    case standard_stream::output:
      return 1;
    case standard_stream::error:
      return 2;
    case standard_stream::none:
      break;
  }
  return -1;
}

// True when the C runtime has no file behind descriptor FD.
bool closed_at_start(int fd) {
  const intptr_t handle = _get_osfhandle(fd);
  return handle == -1 || handle == -2;
}

}  // namespace

closed_descriptors keep_standard_descriptors() {
  closed_descriptors closed;
  for (int fd = 0; fd <= 2; ++fd) {
    if (!closed_at_start(fd)) continue;
    closed.standard[fd] = true;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  return closed;
}

bool found_closed(const closed_descriptors& closed, standard_stream stream) {
  const int fd = descriptor_of(stream);
  return fd >= 0 && closed.standard[fd];
}

// The stream that carries the fetched file, or a send's source, takes its bytes as they are:
// in binary mode, with no CR added before a line feed and none taken away.
standard_stream standard_stream_named(const std::string& path) {
  standard_stream stream = standard_stream::none;
  switch (standard_descriptor_named(path)) {
    case 0:
      stream = standard_stream::input;
      break;
    case 1:
      stream = standard_stream::output;
      break;
    case 2:
      stream = standard_stream::error;
      break;
    default:
      return stream;
  }
  _setmode(descriptor_of(stream), _O_BINARY);
  return stream;
}

bool standard_streams_shared() {
  BY_HANDLE_FILE_INFORMATION out{}, err{};
  const HANDLE output = GetStdHandle(STD_OUTPUT_HANDLE);
  const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  if (output == error) return output != INVALID_HANDLE_VALUE && output != nullptr;
  return GetFileInformationByHandle(output, &out) && GetFileInformationByHandle(error, &err) &&
         out.dwVolumeSerialNumber == err.dwVolumeSerialNumber &&
         out.nFileIndexHigh == err.nFileIndexHigh && out.nFileIndexLow == err.nFileIndexLow;
}

std::optional<std::error_code> close_copy_of_standard_output() {
  const int copy = _dup(1);
  if (copy >= 0 && _close(copy) != 0) return std::error_code(errno, std::generic_category());
  return std::nullopt;
}

}  // namespace vantrel
