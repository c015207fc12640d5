// In-process tests of the Windows side's paths: UTF-8 into UTF-16 and back, and a path's
// folder and name.
#include "link/path/wide_path_win32.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "cases.h"

namespace vantrel {
namespace {

TEST(WidePathWin32, TurnsUtf8IntoUtf16AndBack) {
  // The three escaped characters take two, three and four bytes in UTF-8, so each multi-byte
  // length is converted.
  const std::string utf8 = "Z:\\tmp\\Caf\xc3\xa9-\xe6\x97\xa5-\xf0\x9f\x98\x80";
  const std::optional<std::wstring> wide = wide_path(utf8);
  ASSERT_TRUE(wide);
  // With Windows' 16-bit wchar_t, U+1F600 doesn't fit one unit and becomes the surrogate pair D83D
  // DE00.
  EXPECT_EQ(*wide, L"Z:\\tmp\\Caf\u00e9-\u65e5-\U0001F600");
  EXPECT_EQ(utf8_of(*wide), utf8);
  // Empty input must give an engaged optional holding an empty string; nullopt is kept for
  // refusals and would compare unequal here.
  EXPECT_EQ(wide_path(""), std::wstring());
}

TEST(WidePathWin32, RefusesWhatIsNoUtf8) {
  EXPECT_FALSE(wide_path("caf\xe9"));  // Latin-1
  // C3 announces one continuation byte, and the string ends before it.
  EXPECT_FALSE(wide_path("\xc3"));     // cut short
}

// In each case folder keeps its trailing separator, so folder + file spells path again.
struct split_case {
  std::string name;
  std::wstring path;
  std::wstring folder;
  std::wstring file;
};

class WidePathWin32Split : public ::testing::TestWithParam<split_case> {};

TEST_P(WidePathWin32Split, CutsAtTheLastSeparator) {
  const path_parts parts = split_path(GetParam().path);
  EXPECT_EQ(parts.folder, GetParam().folder);
  EXPECT_EQ(parts.name, GetParam().file);
}

// Either slash may be the last separator, even when mixed. A drive colon cuts too: "C:b.txt" gives
// "C:", with no backslash added, since "C:\b.txt" would name a file in the root instead.
INSTANTIATE_TEST_SUITE_P(WidePathWin32, WidePathWin32Split,
                         ::testing::ValuesIn(std::vector<split_case>{
                             {"Bare", L"file.txt", L"", L"file.txt"},
                             {"Backslash", L"C:\\a\\b.txt", L"C:\\a\\", L"b.txt"},
                             {"Slash", L"/tmp/x/b.txt", L"/tmp/x/", L"b.txt"},
                             {"Mixed", L"/tmp\\x/b", L"/tmp\\x/", L"b"},
                             {"DriveOnly", L"C:b.txt", L"C:", L"b.txt"},
                             {"Root", L"\\b", L"\\", L"b"},
                         }),
                         test::case_name());

}  // namespace
}  // namespace vantrel
