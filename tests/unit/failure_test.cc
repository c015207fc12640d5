// In-process tests of how a message shows a name: control bytes escaped so that they never act
// on the terminal, every other byte as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cases.h"
#include "link/base/message.h"

namespace vantrel {
namespace {

struct shown_case {
  std::string name;
  std::string given;
  std::string shown;
};

class Shown : public ::testing::TestWithParam<shown_case> {};

TEST_P(Shown, EscapesControlBytesOnly) {
  EXPECT_EQ(shown(GetParam().given), GetParam().shown);
  EXPECT_EQ(escaped(GetParam().given), GetParam().shown);
}

INSTANTIATE_TEST_SUITE_P(
    Failure, Shown,
    ::testing::ValuesIn(std::vector<shown_case>{
        {"Plain", "C:\\NOTES.TXT", "C:\\NOTES.TXT"},
        {"EscapeSequence", "a\x1b[2Jb", "a\\x1b[2Jb"},
        {"LineEnds", "one\r\ntwo", "one\\x0d\\x0atwo"},
        {"Nul", std::string("a\0b", 3), "a\\x00b"},
        {"LastControlBelowSpace", "a\x1f", "a\\x1f"},
        {"SpaceAndTildeAsTheyAre", " ~", " ~"},
        {"Delete",
         "a\x7f"
         "b",
         "a\\x7fb"},
        // Bytes from 0x80 on are the user's characters, in whatever encoding: a UTF-8 name,
        // a C1 control byte or UTF-8 that is not valid all go as they are.
        {"Utf8",
         "Gr\xc3\xbc\xc3\x9f"
         "e",
         "Gr\xc3\xbc\xc3\x9f"
         "e"},
        {"C1ControlBytes",
         "a\x9b"
         "2J\x85",
         "a\x9b"
         "2J\x85"},
        {"InvalidUtf8", "a\xff\xc3", "a\xff\xc3"},
    }),
    test::case_name());

// An empty name shows as '', so that the message still says which; inside a message's own
// quotes it stays empty.
TEST(Failure, EmptyNameShowsAsQuotes) {
  EXPECT_EQ(shown(""), "''");
  EXPECT_EQ(escaped(""), "");
}

}  // namespace
}  // namespace vantrel
