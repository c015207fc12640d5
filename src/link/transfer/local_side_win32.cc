#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "link/base/message.h"
#include "link/path/com_name_win32.h"
#include "link/path/file_identity.h"
#include "link/path/file_identity_win32.h"
#include "link/path/wide_path_win32.h"
#include "link/store/destination.h"
#include "link/store/destination_win32.h"
#include "link/store/source_win32.h"
#include "link/stream/channel_stream.h"
#include "link/stream/handle_channel_win32.h"
#include "link/transfer/local_side.h"

namespace vantrel {
namespace {

// The local file of a transfer as a stream: a send's source, open from open() to the stream's
// close.
class local_file_stream final : public channel_stream {
 public:
  // Opens SOURCE ("-": standard input, which stays open after the close), refusing it where it
  // is the serial DEVICE.
  void open(const std::string& source, const file_identity& device) {
    close_source();
    source_ = std::make_unique<source_file>(source, device);
    channel_.adopt(source_->handle(), false);
    attach(channel_, source);
  }
  void close() override {
    channel_stream::close();
    close_source();
  }
  const source_file* source() const { return source_.get(); }

 private:
  void close_source() {
    channel_.close();
    source_.reset();
  }

  std::unique_ptr<source_file> source_;
  handle_channel channel_;
};

local_file_stream& local_file() {
  static local_file_stream file;
  return file;
}

// The open line as the local file is compared with it: Windows tells no identity of a COM
// port's handle (file_identity_win32.h), so it compares with nothing; a second open of the port
// is refused by the port's share mode.
file_identity line_identity() { return {}; }

// True when PATH names a device or a pipe rather than a file on a disk: its full path is one
// of the device namespace, "\\.\NAME" (CON, NUL, COM5, \\.\pipe\NAME).
bool names_a_device(const std::string& path) {
  const std::optional<std::wstring> wide = wide_path(path);
  if (!wide || wide->empty()) return false;
  wchar_t full[MAX_PATH + 1] = {};
  const DWORD length = GetFullPathNameW(wide->c_str(), MAX_PATH + 1, full, nullptr);
  if (length == 0 || length > MAX_PATH) return false;
  return std::wstring_view(full, length).starts_with(L"\\\\.\\");
}

}  // namespace

channel_stream& local_stream() { return local_file(); }

std::string local_writer_gone_quiet() {
  return "no program wrote to this pipe for " + seconds_text(local_file().timeout());
}

bool read_at_writers_pace(const std::string& source) {
  if (source != "-") return names_a_device(source);
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  if (input == INVALID_HANDLE_VALUE || input == nullptr) return false;
  const DWORD type = GetFileType(input);
  return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

void open_source_apart_from(const std::string& source, const std::string& device) {
  // The port itself is told by its name, before it is opened.
  const file_identity port = com_port_identity(device);
  refuse_if_the_device(source, com_port_identity(source), port);
  local_file().open(source, port);
}

void open_source_apart_from_line(const std::string& source) {
  local_file().open(source, line_identity());
}

std::optional<std::uintmax_t> local_file_size() {
  const source_file* source = local_file().source();
  if (!source) return std::nullopt;
  return source->size();
}

std::unique_ptr<destination> open_fetch_destination(const std::string& path, bool keep_existing) {
  return open_destination(path, line_identity(), keep_existing);
}

}  // namespace vantrel
