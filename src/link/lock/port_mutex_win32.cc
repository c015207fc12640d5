/*
 * Claims a COM port for one run through two named objects built from the same port key: a mutex
 * that decides who holds the port, and a small shared memory that shows the holder's process
 * number. take() gets the mutex first and only then publishes the number, release() lets go of
 * both, and port_holder() reads the number without touching the mutex.
 */
#include "link/lock/port_mutex_win32.h"

#include <windows.h>

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {
namespace {

// The names of the objects of DEVICE's port: "Local\vantrel-port-COM5" and the holder's.
std::wstring object_name(std::string_view device, std::wstring_view what) {
  std::wstring name = L"Local\\vantrel-";
  name += what;
  name += L'-';
  // Through unsigned char, since a signed char would widen the byte 0xE9 to 0xFFE9 instead of
  // 0x00E9.
  for (const char c : port_key(device)) name += static_cast<wchar_t>(static_cast<unsigned char>(c));
  return name;
}

}  // namespace

std::string port_key(std::string_view device) {
  constexpr std::string_view device_prefix = "\\\\.\\";
  if (device.substr(0, device_prefix.size()) == device_prefix) {
    device.remove_prefix(device_prefix.size());
  }
  std::string key;
  for (const char c : device) {
    // A backslash would name a namespace; the rest is kept as it is, ASCII in capitals.
    if (c == '\\') {
      key += '_';
    } else {
      key += c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    }
  }
  return key;
}

port_mutex::~port_mutex() { release(); }

bool port_mutex::take(std::string_view device) {
  release();
  const HANDLE mutex = CreateMutexW(nullptr, FALSE, object_name(device, L"port").c_str());
  if (!mutex) return true;  // no claim to be had: the port's own open decides
  const DWORD waited = WaitForSingleObject(mutex, 0);
  // WAIT_ABANDONED grants the mutex too: its last owner ended without releasing it. The zero
  // timeout makes a port that is held fail at once.
  if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
    CloseHandle(mutex);
    return false;
  }
  mutex_ = mutex;
  const HANDLE holder = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                           sizeof(DWORD), object_name(device, L"holder").c_str());
  if (!holder) return true;
  if (void* view = MapViewOfFile(holder, FILE_MAP_WRITE, 0, 0, sizeof(DWORD))) {
    const DWORD self = GetCurrentProcessId();
    std::memcpy(view, &self, sizeof self);
    UnmapViewOfFile(view);
  }
  holder_ = holder;
  return true;
}

void port_mutex::release() {
  // Closed while the mutex is still held, so that this run lets go of its number before another
  // can claim the port.
  if (holder_) CloseHandle(holder_);
  holder_ = nullptr;
  if (mutex_) {
    ReleaseMutex(mutex_);
    CloseHandle(mutex_);
  }
  mutex_ = nullptr;
}

std::optional<std::uint32_t> port_holder(std::string_view device) {
  const HANDLE holder =
      OpenFileMappingW(FILE_MAP_READ, FALSE, object_name(device, L"holder").c_str());
  if (!holder) return std::nullopt;
  std::optional<std::uint32_t> pid;
  if (const void* view = MapViewOfFile(holder, FILE_MAP_READ, 0, 0, sizeof(DWORD))) {
    DWORD number = 0;
    std::memcpy(&number, view, sizeof number);
    UnmapViewOfFile(view);
    // New memory starts as zeros, so 0 means that the holder has not written its number yet.
    if (number != 0) pid = number;
  }
  CloseHandle(holder);
  return pid;
}

}  // namespace vantrel
