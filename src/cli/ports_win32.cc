// clang-format off
#include <windows.h>
#include <devguid.h>
#include <setupapi.h>
// clang-format on

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "cli/ports.h"

namespace vantrel {
namespace {

// The registry's list of the machine's serial ports: each value's data is a port's name.
constexpr wchar_t serial_comm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::string narrow(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size,
                        nullptr, nullptr);
  }
  return out;
}

// A registry text as it was stored, without the terminating NULs that it may or may not have.
std::wstring registry_text(const std::vector<wchar_t>& data, DWORD bytes) {
  std::wstring text(data.data(), bytes / sizeof(wchar_t));
  while (!text.empty() && text.back() == L'\0') text.pop_back();
  return text;
}

// What would garble a line of the list (control characters, from a driver's own texts) as '?'.
std::string shown(const std::wstring& text) {
  std::string out = narrow(text);
  for (char& c : out) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return out;
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// "COM2" before "COM10", "com5" beside "COM5": letter case aside, as Windows takes the names,
// and runs of digits compared as numbers.
bool port_less(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const std::size_t i_first = a.find_first_not_of('0', i),
                        j_first = b.find_first_not_of('0', j);
      std::size_t i_end = a.find_first_not_of("0123456789", i);
      std::size_t j_end = b.find_first_not_of("0123456789", j);
      if (i_end == std::string::npos) i_end = a.size();
      if (j_end == std::string::npos) j_end = b.size();
      const std::string x = a.substr(std::min(i_first, i_end), i_end - std::min(i_first, i_end));
      const std::string y = b.substr(std::min(j_first, j_end), j_end - std::min(j_first, j_end));
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = i_end;
      j = j_end;
      continue;
    }
    if (folded(a[i]) != folded(b[j])) return folded(a[i]) < folded(b[j]);
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

bool same_port(const std::string& a, const std::string& b) {
  return !port_less(a, b) && !port_less(b, a);
}

// The names of the ports that SERIALCOMM lists, as they were stored.
std::vector<std::string> listed_ports() {
  std::vector<std::string> names;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, serial_comm, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) {
    return names;
  }
  DWORD count = 0, longest_name = 0, longest_data = 0;
  if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                       &longest_name, &longest_data, nullptr, nullptr) == ERROR_SUCCESS) {
    std::vector<wchar_t> value(longest_name + 1);
    std::vector<wchar_t> data(longest_data / sizeof(wchar_t) + 1);
    for (DWORD i = 0; i < count; ++i) {
      DWORD value_size = static_cast<DWORD>(value.size());
      DWORD data_size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
      DWORD type = 0;
      if (RegEnumValueW(key, i, value.data(), &value_size, nullptr, &type,
                        reinterpret_cast<BYTE*>(data.data()), &data_size) != ERROR_SUCCESS ||
          type != REG_SZ) {
        continue;
      }
      const std::string name = shown(registry_text(data, data_size));
      if (!name.empty()) names.push_back(name);
    }
  }
  RegCloseKey(key);
  return names;
}

// A device's property that is a text, or "" where it has none.
std::wstring device_text(HDEVINFO devices, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<wchar_t> data(256);
  DWORD size = 0;
  for (int tries = 0; tries < 2; ++tries) {
    DWORD type = 0;
    if (SetupDiGetDeviceRegistryPropertyW(
            devices, &device, property, &type, reinterpret_cast<BYTE*>(data.data()),
            static_cast<DWORD>(data.size() * sizeof(wchar_t)), &size)) {
      return type == REG_SZ ? registry_text(data, size) : std::wstring();
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return {};
    data.resize(size / sizeof(wchar_t) + 1);
  }
  return {};
}

// The port name (COM5) that a device of the Ports class has, from its own registry key.
std::wstring device_port_name(HDEVINFO devices, SP_DEVINFO_DATA& device) {
  HKEY key = SetupDiOpenDevRegKey(devices, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
  if (key == INVALID_HANDLE_VALUE) return {};
  std::vector<wchar_t> data(64);
  DWORD size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  DWORD type = 0;
  std::wstring name;
  if (RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(data.data()),
                       &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    name = registry_text(data, size);
  }
  RegCloseKey(key);
  return name;
}

// What SetupAPI tells of the present devices of the Ports class, by their port names: the
// driver's service (Serial, FTDIBUS, usbser...) and the friendly name.
struct described_port {
  std::string name;
  std::string driver;
  std::string product;
};

std::vector<described_port> described_ports() {
  std::vector<described_port> found;
  HDEVINFO devices = SetupDiGetClassDevsW(&GUID_DEVCLASS_PORTS, nullptr, nullptr, DIGCF_PRESENT);
  if (devices == INVALID_HANDLE_VALUE) return found;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof(device);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(devices, i, &device); ++i) {
    const std::wstring name = device_port_name(devices, device);
    if (name.empty()) continue;
    found.push_back({shown(name), shown(device_text(devices, device, SPDRP_SERVICE)),
                     shown(device_text(devices, device, SPDRP_FRIENDLYNAME))});
  }
  SetupDiDestroyDeviceInfoList(devices);
  return found;
}

}  // namespace

// Windows has one registry: ROOT names no other machine, and one that is not "" lists none.
// Each port once, as SERIALCOMM names it, which is what CreateFile opens (vantrel adds the
// "\\.\" that COM10 and above need); its driver and friendly name where SetupAPI knows the
// port.
std::vector<port_entry> serial_ports(const std::string& root) {
  std::vector<port_entry> ports;
  if (!root.empty()) return ports;
  std::vector<std::string> names = listed_ports();
  std::sort(names.begin(), names.end(), port_less);
  names.erase(std::unique(names.begin(), names.end(), same_port), names.end());
  const std::vector<described_port> described = described_ports();
  for (const std::string& name : names) {
    port_entry port{name, "", "", ""};
    const auto it = std::find_if(described.begin(), described.end(),
                                 [&](const described_port& d) { return same_port(d.name, name); });
    if (it != described.end()) {
      port.driver = it->driver;
      port.product = it->product;
    }
    ports.push_back(port);
  }
  return ports;
}

}  // namespace vantrel
