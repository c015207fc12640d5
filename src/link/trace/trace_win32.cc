// line_trace on Windows: its file made with CreateFileW and written with WriteFile, its
// records from trace_text, and its last words at Ctrl-C, which the console's handler writes
// from a thread of its own.
// clang-format off
#include <windows.h>
// clang-format on

#include <chrono>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "link/base/failure.h"
#include "link/base/message.h"
#include "link/signal/interrupt.h"
#include "link/trace/trace.h"

namespace vantrel {
namespace {

// Records wait in memory until this many bytes of them have gathered.
constexpr std::size_t buffer_capacity = 1 << 20;

std::wstring wide(std::string_view text) {
  if (text.empty()) return {};
  const int size =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size > 0 ? size : 0), L'\0');
  if (size > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  }
  return out;
}

std::error_code last_error() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// A port's name as Windows opens it, whatever way it was written: "\\.\COM5", "com5" and
// "COM5:" are all "COM5".
std::string device_name(std::string_view path) {
  if (path.starts_with("\\\\.\\") || path.starts_with("//./")) path.remove_prefix(4);
  if (path.ends_with(':')) path.remove_suffix(1);
  std::string name(path);
  for (char& c : name) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return name;
}

// PATH as Windows takes it: a DOS device's name in any folder, with any extension ("com5.txt"),
// is the device ("\\.\com5").
std::string full_path(const std::string& path) {
  const std::wstring given = wide(path);
  const DWORD size = GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
  if (size == 0) return path;
  std::wstring full(size, L'\0');
  const DWORD length = GetFullPathNameW(given.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return path;
  full.resize(length);
  std::string out;
  for (wchar_t c : full) out += c < 0x80 ? static_cast<char>(c) : '?';
  return out;
}

// Which file HANDLE is: its volume and its number there; none for what is no file on a disk.
struct identity {
  DWORD volume = 0;
  DWORD high = 0, low = 0;
  bool operator==(const identity&) const = default;
};

std::optional<identity> identity_of(HANDLE handle) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr ||
      GetFileType(handle) != FILE_TYPE_DISK || !GetFileInformationByHandle(handle, &info)) {
    return std::nullopt;
  }
  return identity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

std::optional<identity> identity_of(const std::string& path) {
  const HANDLE file = CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  const std::optional<identity> found = identity_of(file);
  CloseHandle(file);
  return found;
}

// Removes the file open on HANDLE once it is closed: the very file, whatever its name is now.
void remove_at_close(HANDLE handle) {
  FILE_DISPOSITION_INFO remove{TRUE};
  SetFileInformationByHandle(handle, FileDispositionInfo, &remove, sizeof remove);
}

// HANDLE opened anew for writing alone: the right to remove it, which a refusal needed, would
// keep other programs (a reader of the trace) from opening it meanwhile. HANDLE itself where
// that fails.
HANDLE for_writing(HANDLE handle) {
  const HANDLE writer =
      ReOpenFile(handle, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return handle;
  CloseHandle(handle);
  return writer;
}

// <csignal>'s names for what the console's handler passes.
const char* signal_name(int number) {
  switch (number) {
    case SIGINT:
      return "SIGINT";
    case SIGBREAK:
      return "SIGBREAK";
    case SIGTERM:
      return "SIGTERM";
    default:
      return nullptr;
  }
}

}  // namespace

// What a trace holds: its file and its memory. The console's Ctrl-C handler runs on a thread
// of its own while the run goes on: [what it shares with the run: the memory, its count and
// the file, under LOCK].
struct line_trace::state {
  std::int64_t since_start() const {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now() - start).count();
  }
  // TEXT added to the memory (the first line, with HEADER), written out once it is full.
  void append(std::string_view text, bool header = false);
  void flush();
  bool write_out(std::string_view text);
  // What Ctrl-C writes, for interrupt's record: called as CALL(CONTEXT, SIGNAL) with the
  // signal's number in <csignal> (SIGINT for Ctrl-C, SIGBREAK for Ctrl-Break and the
  // console's closing), on the handler's thread, before the process ends. It waits for a
  // write of the run under way at most the time-out, then writes what is gathered and a last
  // line naming the signal; nothing once the trace was given up.
  static void at_signal(void* self, int signal_number);

  using clock = std::chrono::steady_clock;
  clock::time_point start = clock::now();
  HANDLE file = INVALID_HANDLE_VALUE;
  // Why the trace was given up, or none; nothing more is written then.
  std::error_code error;
  std::string path;
  std::string version, device;
  std::chrono::milliseconds timeout{0};
  // The trace shares its file with the console's text: it is kept whole until its end.
  bool kept_whole = false;
  // The first line of a trace whose line was never set up, for a signal before that.
  std::string unready_header;
  bool header_written = false;
  std::string buffer;
  std::string scratch;  // a record, formatted
  std::timed_mutex lock;
};

line_trace::line_trace() : state_(std::make_unique<state>()) {}

line_trace::~line_trace() {
  if (!is_open()) return;
  interrupt::forget_on_signal_call();
  CloseHandle(state_->file);
}

bool line_trace::is_open() const { return state_->file != INVALID_HANDLE_VALUE; }

const std::string& line_trace::path() const { return state_->path; }

// Opened as it stands or made, and emptied only once it is none of the run's files; on a
// refusal removed only when this run made it. Windows has no sticky folders whose files
// another user could plant, and no descriptors of the run for the trace to name: "-" is a
// file of that name.
void line_trace::open(const std::string& path, std::string_view version, std::string_view device,
                      std::chrono::milliseconds timeout,
                      const std::vector<std::string>& local_files) {
  if (device_name(path) == device_name(device) ||
      device_name(full_path(path)) == device_name(device)) {
    refuse(path, "is the serial device itself");
  }
  constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE | DELETE, share, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  // A file that another program holds open without letting it be removed (a shell's
  // redirection of the console's text) is there already: the right to remove it is not needed.
  if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_SHARING_VIOLATION) {
    file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, share, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    SetLastError(ERROR_ALREADY_EXISTS);
  }
  if (file == INVALID_HANDLE_VALUE) refuse(path, os_error(last_error()));
  const bool made = GetLastError() != ERROR_ALREADY_EXISTS;
  const auto give_up = [&](const std::string& reason) {
    if (made) remove_at_close(file);
    CloseHandle(file);
    refuse(path, reason);
  };
  const std::optional<identity> trace = identity_of(file);
  if (trace) {
    for (const std::string& local : local_files) {
      if (identity_of(local) == trace)
        give_up("is the run's local file; give the trace a file of its own");
    }
  }
  state& s = *state_;
  s.kept_whole = trace && (identity_of(GetStdHandle(STD_OUTPUT_HANDLE)) == trace ||
                           identity_of(GetStdHandle(STD_ERROR_HANDLE)) == trace);
  // A file of the console's is written at its end, after the console's text: not emptied.
  if (trace && !s.kept_whole) {
    FILE_END_OF_FILE_INFO empty{};
    if (!SetFileInformationByHandle(file, FileEndOfFileInfo, &empty, sizeof empty)) {
      give_up(os_error(last_error()));
    }
  }
  s.buffer.reserve(buffer_capacity);
  s.file = for_writing(file);
  s.path = path;
  s.version = version;
  s.device = device;
  s.timeout = timeout;
  s.unready_header = format_header(s.version, s.device, line_never_set_up, s.timeout);
  interrupt::on_signal_call(&state::at_signal, &s);
}

void line_trace::line_ready(const std::optional<std::string>& line) {
  state& s = *state_;
  if (!is_open() || s.header_written) return;
  s.append(
      format_header(s.version, s.device, line ? *line : std::string(line_no_terminal), s.timeout),
      true);
}

// Its writes wait as long as they take, before the line is given back too: a file on a disk
// takes them at once.
void line_trace::line_given_back() {}

void line_trace::record(trace_direction direction, const char* bytes, std::size_t size) {
  if (!is_open()) return;
  state& s = *state_;
  s.scratch.clear();
  format_record(s.since_start(), direction, std::string_view(bytes, size), s.scratch);
  s.append(s.scratch);
}

void line_trace::state::append(std::string_view text, bool header) {
  {
    const std::lock_guard<std::timed_mutex> still(lock);
    buffer.append(text);
    if (header) header_written = true;
  }
  if (buffer.size() >= buffer_capacity && !kept_whole) flush();
}

bool line_trace::state::write_out(std::string_view text) {
  while (error.value() == 0 && !text.empty()) {
    DWORD went = 0;
    const DWORD piece = text.size() > (1u << 30) ? (1u << 30) : static_cast<DWORD>(text.size());
    if (!WriteFile(file, text.data(), piece, &went, nullptr)) {
      error = last_error();
    } else if (went == 0) {
      error = std::make_error_code(std::errc::io_error);
    }
    text.remove_prefix(went);
  }
  return error.value() == 0;
}

void line_trace::state::flush() {
  const std::lock_guard<std::timed_mutex> still(lock);
  write_out(buffer);
  buffer.clear();
}

std::string line_trace::end(int status, std::string_view message) {
  if (!is_open()) return "";
  state& s = *state_;
  interrupt::forget_on_signal_call();
  if (!s.header_written) s.append(s.unready_header, true);
  s.append(format_end(s.since_start(), status, message));
  // After the console's last text, in the file it shares with it.
  if (s.kept_whole) SetFilePointerEx(s.file, LARGE_INTEGER{}, nullptr, FILE_END);
  s.flush();
  if (!CloseHandle(s.file) && s.error.value() == 0) s.error = last_error();
  s.file = INVALID_HANDLE_VALUE;
  s.buffer = std::string();
  return s.error.value() == 0 ? "" : os_error(s.error);
}

void line_trace::state::at_signal(void* context, int signal_number) {
  auto* self = static_cast<state*>(context);
  std::unique_lock<std::timed_mutex> still(self->lock, std::defer_lock);
  // A write of the run stuck for longer: the trace ends cut short, as a given-up one does.
  if (!still.try_lock_for(self->timeout)) return;
  if (self->error.value() != 0) return;
  if (self->kept_whole) SetFilePointerEx(self->file, LARGE_INTEGER{}, nullptr, FILE_END);
  if (!self->header_written && !self->write_out(self->unready_header)) return;
  if (!self->write_out(self->buffer)) return;
  self->buffer.clear();
  // Records go into the memory whole, under the lock: none is cut short by the signal.
  char line[signal_end_size];
  self->write_out(
      std::string_view(line, format_signal_end(self->since_start(), signal_number,
                                               signal_name(signal_number), false, line)));
}

}  // namespace vantrel
