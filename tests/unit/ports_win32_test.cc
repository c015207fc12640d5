// In-process tests of --list's ports on Windows: the COM ports that the registry's SERIALCOMM
// key lists. Each case adds values of its own there (names of COM5 and up only, which it
// never opens) and takes them away at its end; other ports of the machine may be listed too.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "cases.h"
#include "cli/ports.h"

namespace vantrel {
namespace {

constexpr wchar_t serial_comm[] = L"HARDWARE\\DEVICEMAP\\SERIALCOMM";

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

std::string upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Values of this test's own in SERIALCOMM, named after its process, removed at its end. The
// cases run beside each other in one prefix: a case that removes its values while another
// enumerates the key shifts that enumeration, so each holds the prefix's own named mutex for
// as long as its values stand.
class serial_comm_values {
 public:
  explicit serial_comm_values(const std::vector<std::string>& ports)
      : turn_(CreateMutexW(nullptr, FALSE, L"vantrel-test-serialcomm")) {
    if (!turn_) throw std::runtime_error("mutex: error " + std::to_string(GetLastError()));
    WaitForSingleObject(turn_, INFINITE);
    const LSTATUS made =
        RegCreateKeyExW(HKEY_LOCAL_MACHINE, serial_comm, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key_, nullptr);
    if (made != ERROR_SUCCESS) {
      ReleaseMutex(turn_);
      CloseHandle(turn_);
      throw std::runtime_error("SERIALCOMM: error " + std::to_string(made));
    }
    for (std::size_t i = 0; i < ports.size(); ++i) {
      const std::wstring name = L"\\Device\\VantrelTest" + std::to_wstring(GetCurrentProcessId()) +
                                L"_" + std::to_wstring(i);
      const std::wstring data = wide(ports[i]);
      const LSTATUS set =
          RegSetValueExW(key_, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
      if (set != ERROR_SUCCESS)
        throw std::runtime_error("SERIALCOMM value: error " + std::to_string(set));
      names_.push_back(name);
    }
  }
  ~serial_comm_values() {
    for (const std::wstring& name : names_) RegDeleteValueW(key_, name.c_str());
    RegCloseKey(key_);
    ReleaseMutex(turn_);
    CloseHandle(turn_);
  }
  serial_comm_values(const serial_comm_values&) = delete;
  serial_comm_values& operator=(const serial_comm_values&) = delete;

 private:
  HANDLE turn_;
  HKEY key_ = nullptr;
  std::vector<std::wstring> names_;
};

struct listing_case {
  std::string name;
  std::vector<std::string> added;   // the data of the values added, in the registry's order
  std::vector<std::string> listed;  // what --list shows of them, in its order, letter case aside
};

void PrintTo(const listing_case& c, std::ostream* out) { *out << c.name; }

class PortsWin32 : public ::testing::TestWithParam<listing_case> {};

TEST_P(PortsWin32, ListsTheRegistrysPortsOnceEachInTheOrderAUserExpects) {
  const auto& c = GetParam();
  const serial_comm_values values(c.added);
  std::vector<std::string> ours;
  for (const port_entry& port : serial_ports()) {
    const bool added = std::any_of(c.added.begin(), c.added.end(), [&](const std::string& name) {
      return upper(name) == upper(port.name);
    });
    if (!added) continue;
    ours.push_back(upper(port.name));
    // What SetupAPI tells of a port with no device behind it: nothing.
    EXPECT_EQ(port.target, "") << port.name;
    EXPECT_EQ(port.driver, "") << port.name;
    EXPECT_EQ(port.product, "") << port.name;
  }
  std::vector<std::string> expected;
  for (const std::string& name : c.listed) expected.push_back(upper(name));
  // Of two names for one port, either may be the one shown.
  EXPECT_EQ(ours, expected);
}

// Each case's numbers its own: the cases run beside each other in one prefix.
INSTANTIATE_TEST_SUITE_P(
    PortsWin32, PortsWin32,
    ::testing::ValuesIn(std::vector<listing_case>{
        {"OnePort", {"COM57"}, {"COM57"}},
        {"NumbersAsNumbersNotAsText",
         {"COM100", "COM9", "COM10", "COM21"},
         {"COM9", "COM10", "COM21", "COM100"}},
        {"LetterCaseAsideAndOnceEach",
         {"com112", "COM111", "COM112", "Com110"},
         {"Com110", "COM111", "com112"}},
        {"OtherNamesByTheirOwnLetters", {"CNCB7", "COM120", "CNCA7"}, {"CNCA7", "CNCB7", "COM120"}},
    }),
    test::case_name{});

TEST(PortsWin32Root, ListsNoPortsOfAnotherMachine) {
  const serial_comm_values values({"COM58"});
  EXPECT_TRUE(serial_ports("C:\\elsewhere").empty());
}

// What this machine's listing gives, each port's line as --list prints it, for the log.
TEST(PortsWin32Machine, PrintsALineForEachPort) {
  const serial_comm_values values({"COM59"});
  std::ostringstream out;
  EXPECT_TRUE(print_ports(out));
  std::cout << out.str();
  EXPECT_NE(out.str().find("COM59\n"), std::string::npos) << out.str();
}

}  // namespace
}  // namespace vantrel
