// In-process tests of the claim of a COM port among vantrel runs on Windows: its key by any of
// the port's names, a second claim refused while the first holds, the holder named, the claim
// let go. Each case claims a port name of its process's own, which no device has, so that
// cases beside it in the prefix keep theirs.
// clang-format off
#include <windows.h>
// clang-format on

#include "link/lock/port_mutex_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "cases.h"
#include "link/lock/port_hints.h"

namespace vantrel {
namespace {

struct key_case {
  std::string name;
  std::string device;
  std::string key;
};

class PortKey : public ::testing::TestWithParam<key_case> {};

TEST_P(PortKey, IsThePortsNameInCapitals) {
  EXPECT_EQ(port_key(GetParam().device), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(PortKey, PortKey,
                         ::testing::ValuesIn(std::vector<key_case>{
                             {"AsGiven", "COM5", "COM5"},
                             {"InLowerCase", "com5", "COM5"},
                             {"ByItsFullName", "\\\\.\\COM12", "COM12"},
                             {"ByItsFullNameInLowerCase", "\\\\.\\com12", "COM12"},
                             {"WithABackslashInside", "a\\b", "A_B"},
                         }),
                         test::case_name{});

// A port name of this process's own.
std::string own_port(const char* which) {
  return std::string("vantrel-test-") + which + "-" + std::to_string(GetCurrentProcessId());
}

// Whether another thread of this process, which does not hold a claim, could claim DEVICE.
bool another_run_could_take(const std::string& device) {
  bool taken = false;
  std::thread other([&] {
    port_mutex claim;
    taken = claim.take(device);
  });
  other.join();
  return taken;
}

TEST(PortMutexWin32, RefusesASecondClaimByAnyOfThePortsNamesAndNamesTheHolder) {
  const std::string device = own_port("held");
  EXPECT_EQ(in_use(device), "in use by another program");
  {
    port_mutex claim;
    ASSERT_TRUE(claim.take(device));
    EXPECT_FALSE(another_run_could_take(device));
    std::string lower = device;
    for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    EXPECT_FALSE(another_run_could_take("\\\\.\\" + lower));
    EXPECT_EQ(in_use(device),
              "in use by vantrel (process " + std::to_string(GetCurrentProcessId()) + ")");
  }
  // Let go at its end.
  EXPECT_TRUE(another_run_could_take(device));
  EXPECT_EQ(in_use(device), "in use by another program");
}

TEST(PortMutexWin32, IsLetGoAtTheRelease) {
  const std::string device = own_port("released");
  port_mutex claim;
  ASSERT_TRUE(claim.take(device));
  claim.release();
  EXPECT_TRUE(another_run_could_take(device));
}

TEST(PortMutexWin32, LeavesOtherPortsFree) {
  port_mutex claim;
  ASSERT_TRUE(claim.take(own_port("one")));
  EXPECT_TRUE(another_run_could_take(own_port("two")));
}

}  // namespace
}  // namespace vantrel
