// A small Windows program for the tests that run on a COM port under Wine: it opens PORT, sets
// it up at BAUD 8N1 with no flow control, writes the bytes SEND (in hex), then reads COUNT
// bytes and prints them in hex on standard output. Each read waits at most TIMEOUT_MS (the
// time-out of the port's reads), so that a line that stays silent ends the run.
//   com_probe PORT BAUD SEND COUNT TIMEOUT_MS
// Exits 0 once it read COUNT bytes; otherwise prints "com_probe: STEP: ..." on standard error
// and exits 1 (2 for wrong arguments).
#include <windows.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failed(const char* step) {
  const DWORD error = GetLastError();
  std::fputs(("com_probe: " + std::string(step) + ": Windows error " + std::to_string(error) + "\n")
                 .c_str(),
             stderr);
  return 1;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool from_hex(const std::string& hex, std::string& bytes) {
  if (hex.size() % 2 != 0) return false;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int high = hex_value(hex[i]);
    const int low = hex_value(hex[i + 1]);
    if (high < 0 || low < 0) return false;
    bytes.push_back(static_cast<char>(high * 16 + low));
  }
  return true;
}

std::string to_hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string hex;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    hex.push_back(digits[byte / 16]);
    hex.push_back(digits[byte % 16]);
  }
  return hex;
}

}  // namespace

int main(int argc, char** argv) {
  std::string send;
  if (argc != 6 || !from_hex(argv[3], send)) {
    std::fputs("usage: com_probe PORT BAUD SEND COUNT TIMEOUT_MS\n", stderr);
    return 2;
  }
  const std::string path = std::string("\\\\.\\") + argv[1];
  const std::wstring wide_path(path.begin(), path.end());
  const auto baud = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
  const auto count = static_cast<std::size_t>(std::strtoul(argv[4], nullptr, 10));
  const auto timeout = static_cast<DWORD>(std::strtoul(argv[5], nullptr, 10));

  HANDLE port = CreateFileW(wide_path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                            OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return failed("CreateFileW");

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  if (!GetCommState(port, &dcb)) return failed("GetCommState");
  dcb.BaudRate = baud;
  dcb.ByteSize = 8;
  dcb.Parity = NOPARITY;
  dcb.StopBits = ONESTOPBIT;
  dcb.fBinary = TRUE;
  dcb.fParity = FALSE;
  dcb.fOutxCtsFlow = FALSE;
  dcb.fOutxDsrFlow = FALSE;
  dcb.fDsrSensitivity = FALSE;
  dcb.fOutX = FALSE;
  dcb.fInX = FALSE;
  dcb.fNull = FALSE;
  dcb.fErrorChar = FALSE;
  dcb.fAbortOnError = FALSE;
  dcb.fDtrControl = DTR_CONTROL_ENABLE;
  dcb.fRtsControl = RTS_CONTROL_ENABLE;
  if (!SetCommState(port, &dcb)) return failed("SetCommState");

  // A read returns what came once the line is quiet for a moment, or nothing after TIMEOUT.
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = 50;
  timeouts.ReadTotalTimeoutConstant = timeout;
  timeouts.WriteTotalTimeoutConstant = timeout;
  if (!SetCommTimeouts(port, &timeouts)) return failed("SetCommTimeouts");

  DWORD written = 0;
  if (!send.empty() &&
      (!WriteFile(port, send.data(), static_cast<DWORD>(send.size()), &written, nullptr) ||
       written != send.size())) {
    return failed("WriteFile");
  }

  std::string received;
  while (received.size() < count) {
    char buffer[4096];
    const auto want = static_cast<DWORD>(std::min(sizeof buffer, count - received.size()));
    DWORD got = 0;
    if (!ReadFile(port, buffer, want, &got, nullptr)) return failed("ReadFile");
    if (got == 0) {
      std::fputs(("com_probe: ReadFile: " + std::to_string(received.size()) + " of " +
                  std::to_string(count) + " bytes before the time-out\n")
                     .c_str(),
                 stderr);
      return 1;
    }
    received.append(buffer, got);
  }
  std::fputs((to_hex(received) + "\n").c_str(), stdout);
  CloseHandle(port);
  return 0;
}
