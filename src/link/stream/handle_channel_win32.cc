/*
 * Reads and writes a Windows handle with blocking calls, reporting each outcome as an io_result. A
 * read on a pipe first goes through await_pipe(), which looks at the pipe at short intervals so
 * that the deadline and the tick are honoured before ReadFile is called. The owned flag decides
 * whether letting go also closes the handle.
 */
#include "link/stream/handle_channel_win32.h"

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string_view>
#include <system_error>

#include "link/stream/byte_channel.h"
#include "link/stream/wait_tick.h"

namespace vantrel {
namespace {

// How long a wait on a pipe sleeps between its looks: a pipe of the console's kind has no
// event that tells its data.
constexpr std::chrono::milliseconds pipe_look{10};

io_result failed_with(DWORD error) {
  return {io_status::failed, 0, std::error_code(static_cast<int>(error), std::system_category())};
}

// True for the errors by which a reader learns that its input has ended.
bool is_end(DWORD error) { return error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF; }

}  // namespace

handle_channel::~handle_channel() { close(); }

void handle_channel::adopt(HANDLE handle, bool owned) {
  // The handle held before is let go first, so an owned handle must not be adopted a second time.
  close();
  handle_ = handle;
  owned_ = owned;
}

void handle_channel::close() {
  if (owned_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  owned_ = false;
}

io_result handle_channel::await_pipe(wait_deadline until, ticker* tick) const {
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) {
      const DWORD error = GetLastError();
      return is_end(error) ? io_result{io_status::end, 0, {}} : failed_with(error);
    }
    // Checked ahead of the deadline, so bytes already there are delivered even when the time is
    // up.
    if (available > 0) return {};
    const auto now = std::chrono::steady_clock::now();
    if (until && now >= *until) return {io_status::timed_out, 0, {}};
    if (tick) tick->call_when_due();
    auto nap = pipe_look;
    if (until) {
      // The last nap shrinks to the time left, rounded up: 3.2 ms gives 4, not 10.
      nap = std::min(nap, std::chrono::ceil<std::chrono::milliseconds>(*until - now));
    }
    Sleep(static_cast<DWORD>(nap.count()));
  }
}

io_result handle_channel::read_some(char* dest, std::size_t size, wait_deadline until,
                                    ticker* tick) {
  if (GetFileType(handle_) == FILE_TYPE_PIPE) {
    const io_result waited = await_pipe(until, tick);
    if (waited.status != io_status::done) return waited;
  }
  DWORD got = 0;
  // The count has to fit a DWORD: without the cap, a 4 GiB request would be cast to 0.
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(size, 1U << 30));
  if (!ReadFile(handle_, dest, asked, &got, nullptr)) {
    const DWORD error = GetLastError();
    return is_end(error) ? io_result{io_status::end, 0, {}} : failed_with(error);
  }
  // A successful read of no bytes is the end of input, unless none were asked for.
  if (got == 0 && size > 0) return {io_status::end, 0, {}};
  return {io_status::done, got, {}};
}

io_result handle_channel::write_some(std::string_view data, wait_deadline /*until*/,
                                     ticker* /*tick*/) {
  DWORD put = 0;
  const DWORD asked = static_cast<DWORD>(std::min<std::size_t>(data.size(), 1U << 30));
  if (!WriteFile(handle_, data.data(), asked, &put, nullptr)) return failed_with(GetLastError());
  // The count may be less than was offered; the caller sends the rest.
  return {io_status::done, put, {}};
}

}  // namespace vantrel
