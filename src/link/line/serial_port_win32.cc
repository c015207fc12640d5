#include "link/line/serial_port_win32.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "link/line/quiet_window.h"

namespace vantrel {
namespace {

using clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The longest a read or write waits in one call: a port that went away (a USB adapter pulled,
// the other side of a line hung up) fails the next call, which comes this soon.
constexpr milliseconds longest_slice{200};
// How often a drain asks the driver what is still to be sent.
constexpr milliseconds drain_poll{5};
// How often a wait for input asks the input queue.
constexpr milliseconds input_poll{5};

std::error_code windows_error(DWORD error) {
  return {static_cast<int>(error), std::system_category()};
}

// Windows' error for the call that just failed; one that failed without naming any is a
// general failure.
std::error_code last_error() {
  const DWORD error = GetLastError();
  return windows_error(error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE);
}

io_result failed_with(const std::error_code& error) { return {io_status::failed, 0, error}; }

// One wait of a read or write: how long it may take, or none once the deadline has passed.
// The tick, when due, is called first; a slice ends at the next tick or the deadline, and
// never waits longer than longest_slice.
std::optional<DWORD> next_slice(wait_deadline until, ticker* tick) {
  if (tick && *tick) tick->call_when_due();
  const auto now = clock::now();
  if (until && now >= *until) return std::nullopt;
  auto end = now + longest_slice;
  if (until) end = std::min(end, *until);
  if (tick && *tick) end = std::min(end, tick->next());
  const auto wait = std::chrono::ceil<milliseconds>(end - now);
  return static_cast<DWORD>(std::clamp(wait, milliseconds(1), longest_slice).count());
}

const char* dtr_words(DWORD control) {
  switch (control) {
    case DTR_CONTROL_DISABLE:
      return "dtr off";
    case DTR_CONTROL_ENABLE:
      return "dtr on";
    default:
      return "dtr handshake";
  }
}

const char* rts_words(DWORD control) {
  switch (control) {
    case RTS_CONTROL_DISABLE:
      return "rts off";
    case RTS_CONTROL_ENABLE:
      return "rts on";
    case RTS_CONTROL_HANDSHAKE:
      return "rts handshake";
    default:
      return "rts toggle";
  }
}

const char* parity_words(BYTE parity) {
  switch (parity) {
    case NOPARITY:
      return " -parenb";
    case ODDPARITY:
      return " parenb parodd";
    case EVENPARITY:
      return " parenb";
    case MARKPARITY:
      return " parenb parodd cmspar";
    default:
      return " parenb cmspar";
  }
}

// The DCB in words, in stty's where a field means what a termios flag does.
std::string describe_dcb(const DCB& dcb) {
  std::string text = std::to_string(dcb.BaudRate) + " baud, cs" + std::to_string(dcb.ByteSize);
  text += parity_words(dcb.Parity);
  text += dcb.StopBits == ONESTOPBIT    ? " -cstopb"
          : dcb.StopBits == TWOSTOPBITS ? " cstopb"
                                        : " cstopb 1.5";
  const auto flag = [&text](bool on, const char* name) {
    text.append(" ").append(on ? "" : "-").append(name);
  };
  flag(dcb.fOutxCtsFlow, "crtscts");
  flag(dcb.fOutX, "ixon");
  flag(dcb.fInX, "ixoff");
  flag(dcb.fParity, "inpck");
  text.append("; ")
      .append(dtr_words(dcb.fDtrControl))
      .append(", ")
      .append(rts_words(dcb.fRtsControl))
      .append(",");
  flag(dcb.fOutxDsrFlow, "dsrflow");
  flag(dcb.fDsrSensitivity, "dsrsensitivity");
  flag(dcb.fBinary, "binary");
  flag(dcb.fNull, "null");
  flag(dcb.fErrorChar, "errorchar");
  flag(dcb.fAbortOnError, "abortonerror");
  return text;
}

// True when the port took the set-up: what Wine and some drivers accept and then leave as it
// was (a speed the line cannot run at, parity on a pseudo-terminal) shows here.
bool took(const DCB& wanted, const DCB& now) {
  return now.BaudRate == wanted.BaudRate && now.ByteSize == wanted.ByteSize &&
         now.Parity == wanted.Parity && now.StopBits == wanted.StopBits && !now.fOutX && !now.fInX;
}

}  // namespace

struct win32_serial_port::state {
  HANDLE handle = INVALID_HANDLE_VALUE;
  bool set_up = false;  // the saved DCB and time-outs are to be put back
  bool output_held = false;
  DCB saved{};
  COMMTIMEOUTS saved_timeouts{};
  DCB raw{};  // the DCB as the set-up left it
  // The time-outs the port has now, so that a wait of the same length sets none.
  COMMTIMEOUTS timeouts{};
  bool timeouts_known = false;

  // Makes the port's time-outs READ_MS for a read, WRITE_MS for a write, each as a whole; a
  // read of bytes already there returns at once.
  std::error_code use_timeouts(DWORD read_ms, DWORD write_ms) {
    COMMTIMEOUTS wanted{};
    wanted.ReadTotalTimeoutConstant = read_ms;
    wanted.WriteTotalTimeoutConstant = write_ms;
    if (timeouts_known && wanted.ReadTotalTimeoutConstant == timeouts.ReadTotalTimeoutConstant &&
        wanted.WriteTotalTimeoutConstant == timeouts.WriteTotalTimeoutConstant) {
      return {};
    }
    timeouts_known = false;
    if (!SetCommTimeouts(handle, &wanted)) return last_error();
    timeouts = wanted;
    timeouts_known = true;
    return {};
  }

  // What the port holds: received bytes not read, and written ones not sent.
  std::error_code queues(COMSTAT& status) const {
    DWORD errors = 0;
    if (!ClearCommError(handle, &errors, &status)) return last_error();
    return {};
  }

  // Reads up to SIZE bytes, known to be there, into DEST.
  io_result read_waiting(char* dest, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(handle, dest, static_cast<DWORD>(size), &got, nullptr)) {
      return failed_with(last_error());
    }
    return {io_status::done, got};
  }

  void drop_output() { PurgeComm(handle, PURGE_TXABORT | PURGE_TXCLEAR); }
};

std::string com_port_path(std::string_view name) {
  constexpr std::string_view device_prefix = "\\\\.\\";
  if (name.substr(0, device_prefix.size()) == device_prefix) return std::string(name);
  return std::string(device_prefix).append(name);
}

win32_serial_port::win32_serial_port() : state_(std::make_unique<state>()) {}

win32_serial_port::~win32_serial_port() { close(); }

std::error_code win32_serial_port::open(std::string_view name) {
  const std::string path = com_port_path(name);
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  if (length == 0 || MultiByteToWideChar(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         wide.data(), length) != length) {
    return last_error();
  }
  const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  close();
  state_->handle = handle;
  return {};
}

bool win32_serial_port::is_open() const { return state_->handle != INVALID_HANDLE_VALUE; }

void* win32_serial_port::native_handle() const { return state_->handle; }

std::error_code win32_serial_port::set_up(std::optional<unsigned long> baud) {
  state& s = *state_;
  // What was found is saved once: a set-up again, after one that failed halfway, keeps it.
  if (!s.set_up) {
    s.saved = DCB{};
    s.saved.DCBlength = sizeof s.saved;
    if (!GetCommState(s.handle, &s.saved)) return last_error();
    if (!GetCommTimeouts(s.handle, &s.saved_timeouts)) return last_error();
    // From here on the restore puts both back, whatever fails below.
    s.set_up = true;
  }
  s.output_held = false;

  DCB raw = s.saved;
  if (baud) raw.BaudRate = static_cast<DWORD>(*baud);
  raw.ByteSize = 8;
  raw.Parity = NOPARITY;
  raw.fParity = FALSE;
  raw.fBinary = TRUE;
  // No software flow control, nothing of the bytes replaced or dropped, no error that stops
  // the line until it is cleared.
  raw.fOutX = FALSE;
  raw.fInX = FALSE;
  raw.fErrorChar = FALSE;
  raw.fNull = FALSE;
  raw.fAbortOnError = FALSE;
  // The modem's DSR neither holds the output nor drops the input; stop bits, RTS/CTS and DTR
  // stay as found.
  raw.fOutxDsrFlow = FALSE;
  raw.fDsrSensitivity = FALSE;
  if (!SetCommState(s.handle, &raw)) return last_error();

  DCB now{};
  now.DCBlength = sizeof now;
  if (!GetCommState(s.handle, &now)) return last_error();
  if (!took(raw, now)) return windows_error(ERROR_INVALID_PARAMETER);
  s.raw = now;
  s.timeouts_known = false;
  return s.use_timeouts(static_cast<DWORD>(longest_slice.count()),
                        static_cast<DWORD>(longest_slice.count()));
}

void win32_serial_port::close() {
  state& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) return;
  if (s.set_up) restore(timeout_);
  CloseHandle(s.handle);
  s.handle = INVALID_HANDLE_VALUE;
  s.timeouts_known = false;
}

io_result win32_serial_port::read_some(char* dest, std::size_t size, wait_deadline until,
                                       ticker* tick) {
  state& s = *state_;
  if (size == 0) return {};
  size = std::min<std::size_t>(size, std::numeric_limits<DWORD>::max());
  for (;;) {
    COMSTAT status{};
    if (const std::error_code error = s.queues(status)) return failed_with(error);
    if (status.cbInQue > 0) {
      const io_result got = s.read_waiting(dest, std::min<std::size_t>(size, status.cbInQue));
      if (got.status != io_status::done || got.count > 0) return got;
      continue;
    }
    // Nothing there: one byte, or the end of the slice. A total time-out alone, since a read
    // that asks to return at the first byte (interval and multiplier MAXDWORD) waits for the
    // whole constant under Wine.
    const std::optional<DWORD> slice = next_slice(until, tick);
    if (!slice) return {io_status::timed_out};
    if (const std::error_code error =
            s.use_timeouts(*slice, s.timeouts.WriteTotalTimeoutConstant)) {
      return failed_with(error);
    }
    DWORD got = 0;
    if (!ReadFile(s.handle, dest, 1, &got, nullptr)) return failed_with(last_error());
    if (got == 0) continue;
    // With what came along with it.
    if (size > 1 && s.queues(status) == std::error_code() && status.cbInQue > 0) {
      const io_result more =
          s.read_waiting(dest + 1, std::min<std::size_t>(size - 1, status.cbInQue));
      if (more.status == io_status::done) got += static_cast<DWORD>(more.count);
    }
    return {io_status::done, got};
  }
}

io_result win32_serial_port::write_some(std::string_view data, wait_deadline until, ticker* tick) {
  state& s = *state_;
  if (data.empty()) return {};
  const auto size =
      static_cast<DWORD>(std::min<std::size_t>(data.size(), std::numeric_limits<DWORD>::max()));
  for (;;) {
    const std::optional<DWORD> slice = next_slice(until, tick);
    if (!slice) return {io_status::timed_out};
    if (const std::error_code error = s.use_timeouts(s.timeouts.ReadTotalTimeoutConstant, *slice)) {
      return failed_with(error);
    }
    DWORD written = 0;
    // A write that times out ends with what the port took, which may be nothing.
    if (!WriteFile(s.handle, data.data(), size, &written, nullptr)) {
      const DWORD error = GetLastError();
      if (error != ERROR_TIMEOUT && error != ERROR_SEM_TIMEOUT) return failed_with(last_error());
    }
    if (written > 0) return {io_status::done, written};
  }
}

io_result win32_serial_port::wait_for_input(wait_deadline until) {
  // A synchronous handle cannot wait for a byte without taking it: the input queue is asked
  // every few milliseconds instead, until bytes wait or the deadline has passed.
  for (;;) {
    COMSTAT status{};
    if (const std::error_code error = state_->queues(status)) return failed_with(error);
    if (status.cbInQue > 0) return {};
    const auto now = clock::now();
    if (until && now >= *until) return {io_status::timed_out};
    auto wake = now + input_poll;
    if (until) wake = std::min(wake, *until);
    Sleep(static_cast<DWORD>(
        std::clamp(std::chrono::ceil<milliseconds>(wake - now), milliseconds(0), input_poll)
            .count()));
  }
}

std::size_t win32_serial_port::waiting() {
  COMSTAT status{};
  return state_->queues(status) ? 0 : status.cbInQue;
}

io_result win32_serial_port::drain(wait_deadline until, const wait_tick& tick) {
  state& s = *state_;
  if (s.handle == INVALID_HANDLE_VALUE) return {};
  if (s.output_held) {
    s.drop_output();
    return {io_status::timed_out};
  }
  // FlushFileBuffers has no time-out of its own: the driver's queue is waited for here first,
  // so that only the last characters are left to it.
  ticker ticks(tick);
  for (;;) {
    COMSTAT status{};
    if (const std::error_code error = s.queues(status)) {
      s.drop_output();
      return failed_with(error);
    }
    if (status.cbOutQue == 0) break;
    const auto now = clock::now();
    if (until && now >= *until) {
      s.drop_output();
      s.output_held = true;
      return {io_status::timed_out};
    }
    ticks.call_when_due();
    auto wake = std::min(now + drain_poll, ticks.next());
    if (until) wake = std::min(wake, *until);
    Sleep(static_cast<DWORD>(
        std::clamp(std::chrono::ceil<milliseconds>(wake - now), milliseconds(0), drain_poll)
            .count()));
  }
  if (!FlushFileBuffers(s.handle)) {
    const std::error_code error = last_error();
    s.drop_output();
    return failed_with(error);
  }
  return {};
}

void win32_serial_port::purge() {
  PurgeComm(state_->handle, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR);
}

unsigned long win32_serial_port::baud() const { return state_->set_up ? state_->raw.BaudRate : 0; }

std::chrono::milliseconds win32_serial_port::quiet_window() const {
  return quiet_window_at(baud());
}

bool win32_serial_port::hardware_flow_control() const {
  return state_->set_up && state_->raw.fOutxCtsFlow;
}

bool win32_serial_port::output_waiting() const {
  COMSTAT status{};
  return state_->handle != INVALID_HANDLE_VALUE && !state_->queues(status) && status.cbOutQue > 0;
}

void win32_serial_port::drop_held_output() { state_->output_held = true; }

bool win32_serial_port::restore(std::chrono::milliseconds timeout) {
  state& s = *state_;
  if (!s.set_up) return true;
  // Input still pending is dropped before the settings go back; only output that was dropped
  // counts, as a port that has gone away holds none.
  const bool drained = drain(deadline_after(timeout), {}).status != io_status::timed_out;
  PurgeComm(s.handle, PURGE_RXABORT | PURGE_RXCLEAR);
  SetCommState(s.handle, &s.saved);
  SetCommTimeouts(s.handle, &s.saved_timeouts);
  s.set_up = false;
  s.output_held = false;
  s.timeouts_known = false;
  return drained;
}

std::optional<std::string> win32_serial_port::description() const {
  DCB now{};
  now.DCBlength = sizeof now;
  if (state_->handle == INVALID_HANDLE_VALUE || !GetCommState(state_->handle, &now)) {
    return std::nullopt;
  }
  return describe_dcb(now);
}

}  // namespace vantrel
