// In-process tests of the text conversion: DOS line ends to the host's as a fetched file
// arrives block by block, the host's to DOS for a file to send, and the check for NUL bytes.
#include "link/transfer/text_filter.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "cases.h"

namespace vantrel {
namespace {

using namespace std::string_literals;

// Bytes shown with their control characters spelt out, so that a mismatch reads plainly.
std::string visible(std::string_view bytes) {
  std::string shown;
  for (const char byte : bytes) {
    // CR, LF, Ctrl-Z and NUL are the bytes these tests turn on, so they alone are spelt out:
    // "a\r\n" shows as "a<CR><LF>".
    switch (byte) {
      case '\r':
        shown += "<CR>";
        break;
      case '\n':
        shown += "<LF>";
        break;
      case '\x1A':
        shown += "<^Z>";
        break;
      case '\0':
        shown += "<NUL>";
        break;
      default:
        // Other bytes, the remaining control characters and those above 0x7F included, are copied
        // as they are and still count in the comparison.
        shown += byte;
    }
  }
  return shown;
}

// What the fetch's filter makes of BLOCKS, appended to START.
std::string fetched(const std::vector<std::string_view>& blocks, std::string start = "") {
  // One filter serves the whole file, because what a block's last byte becomes can depend on the
  // next block. A second file needs a new filter, which is why each call makes its own.
  dos_to_unix_text filter;
  for (const auto block : blocks) filter.convert(block, start);
  // Only here is it known that no block follows: a CR at the very end turns out to be alone and
  // belongs in the output, and a Ctrl-Z at the very end is to be missing from it. Without this
  // call "ends\r" could not be told from the first half of a split line end.
  filter.finish(start);
  return start;
}

struct fetch_case {
  std::string name;
  std::vector<std::string> blocks;  // as the Portfolio sends them
  std::string expected;             // the file stored
  bool nul = false;                 // a block held a NUL byte
};

// The fixture holds nothing but its parameter; each test makes its own filter, so no case can
// leave state to the next.
class TextFetch : public ::testing::TestWithParam<fetch_case> {};

// The filter appends to what the output already holds and leaves that as it was.
TEST_P(TextFetch, TurnsDosLineEndsIntoTheHostsAcrossBlocks) {
  const auto& c = GetParam();
  const std::string before = "kept";
  dos_to_unix_text filter;
  std::string out = before;
  for (const auto& block : c.blocks) filter.convert(block, out);
  filter.finish(out);
  EXPECT_EQ(visible(out), visible(before + c.expected));
  // Asked after the last block, so a NUL must be remembered from whichever block held it, and must
  // stay in the output as well.
  EXPECT_EQ(filter.saw_nul(), c.nul);
}

// The cases keep three rules, wherever the blocks are cut. A CR directly before an LF goes; any
// other CR stays; one Ctrl-Z goes if it is the last byte of the file, not merely of a block. In
// "a\r\r\nb" the first CR is followed by a CR and stays, the second pairs with the LF, and
// "a\r\nb" is left. In {"a\x1A", "\x1A"} the second block proves that the first Ctrl-Z was not the
// last byte, so only the second goes. Empty blocks decide nothing: "line\x1A" followed by two of
// them still loses its Ctrl-Z.
INSTANTIATE_TEST_SUITE_P(
    TextFilter, TextFetch,
    ::testing::ValuesIn(std::vector<fetch_case>{
        {"EmptyFile", {}, ""},
        {"OnlyEmptyBlocks", {"", ""}, ""},
        {"OneLine", {"line\r\n"}, "line\n"},
        {"OnlyCrLf", {"\r\n"}, "\n"},
        {"OnlyCrLfs", {"\r\n\r\n\r\n"}, "\n\n\n"},
        {"OnlyCrLfsInBlocksOfOne", {"\r", "\n", "\r", "\n"}, "\n\n"},
        {"CrLfSplitAcrossBlocks", {"one\r", "\ntwo\r\n"}, "one\ntwo\n"},
        {"CrLfSplitByAnEmptyBlock", {"one\r", "", "\ntwo"}, "one\ntwo"},
        {"CrLfSplitAndTheLfAloneInItsBlock", {"one\r", "\n", "two"}, "one\ntwo"},
        {"CrEndsABlockAndTheNextHasNoLf", {"one\r", "two"}, "one\rtwo"},
        {"CrEndsABlockAndTheNextStartsWithCr", {"one\r", "\rtwo"}, "one\r\rtwo"},
        {"LoneCr", {"over\rstrike"}, "over\rstrike"},
        {"LoneCrAtTheEnd", {"ends\r"}, "ends\r"},
        {"LoneCrAtTheEndOfTheLastBlock", {"line\r\n", "ends\r"}, "line\nends\r"},
        {"LoneCrAsTheLastBlock", {"ends", "\r"}, "ends\r"},
        {"CrCrLf", {"a\r\r\nb"}, "a\r\nb"},
        {"CrCrLfInBlocksOfOne", {"a", "\r", "\r", "\n", "b"}, "a\r\nb"},
        {"LfCr", {"a\n\rb"}, "a\n\rb"},
        {"LfAtTheStart", {"\nline"}, "\nline"},
        {"LfAtTheEnd", {"line\n"}, "line\n"},
        {"LfStartsABlockAfterNoCr", {"one", "\ntwo"}, "one\ntwo"},
        {"CtrlZAtTheEnd", {"line\r\n\x1A"}, "line\n"},
        {"CtrlZAsTheLastBlock", {"line\r\n", "\x1A"}, "line\n"},
        {"CtrlZAtTheEndThenEmptyBlocks", {"line\x1A", "", ""}, "line"},
        {"OnlyCtrlZ", {"\x1A"}, ""},
        {"CtrlZInTheMiddle",
         {"a\x1A"
          "b"},
         "a\x1A"
         "b"},
        {"CtrlZEndsABlockButNotTheFile",
         {"a\x1A", "b"},
         "a\x1A"
         "b"},
        {"CtrlZEndsABlockAndTheNextIsCtrlZ", {"a\x1A", "\x1A"}, "a\x1A"},
        {"TwoCtrlZAtTheEndLoseOne", {"a\x1A\x1A"}, "a\x1A"},
        {"CtrlZAtTheStart",
         {"\x1A"
          "a"},
         "\x1A"
         "a"},
        {"CtrlZBeforeCrLf", {"a\x1A\r\n"}, "a\x1A\n"},
        {"CtrlZBeforeALoneCrAtTheEnd", {"a\x1A\r"}, "a\x1A\r"},
        {"CrBeforeCtrlZAtTheEnd", {"a\r\x1A"}, "a\r"},
        {"CrThenCtrlZAcrossBlocks", {"a\r", "\x1A"}, "a\r"},
        {"CtrlZBetweenCrAndLf", {"a\r\x1A\n"}, "a\r\x1A\n"},
        {"OtherBytesUnchanged", {"\xFF\t\x7F \x1B\x0C"}, "\xFF\t\x7F \x1B\x0C"},
        {"NulKept", {"a\0\r\n"s}, "a\0\n"s, true},
        {"NulInALaterBlock", {"text\r\n", "\0"s}, "text\n\0"s, true},
    }),
    test::case_name());

struct send_case {
  std::string name;
  std::string file;      // on the host
  std::string expected;  // on the line
};

class TextSend : public ::testing::TestWithParam<send_case> {};

// The conversion and the size are separate functions held to the same expected text, so a change
// to one that the other does not follow fails here. For "one\ntwo\n", 8 bytes on the host, both
// must come to 10, one more for each bare LF.
TEST_P(TextSend, TurnsTheHostsLineEndsIntoDosAndTellsTheSize) {
  const auto& c = GetParam();
  EXPECT_EQ(visible(unix_to_dos_text(c.file)), visible(c.expected));
  EXPECT_EQ(dos_text_size(c.file), c.expected.size());
}

// An LF gains a CR only when the byte before it is not one already. In "a\r\n\n" the first LF has
// its CR and the second follows an LF, so "a\r\n\r\n" results. Ctrl-Z is neither added nor taken
// away here, unlike in the fetch. The literals with "\x1A" before a "b" are written in two parts
// because a hex escape takes in every hex digit that follows it, and "b" is one.
INSTANTIATE_TEST_SUITE_P(TextFilter, TextSend,
                         ::testing::ValuesIn(std::vector<send_case>{
                             {"EmptyFile", "", ""},
                             {"OnlyLf", "\n", "\r\n"},
                             {"OnlyLfs", "\n\n\n", "\r\n\r\n\r\n"},
                             {"Lines", "one\ntwo\n", "one\r\ntwo\r\n"},
                             {"LfAtTheStart", "\nline", "\r\nline"},
                             {"LfAtTheEnd", "line\n", "line\r\n"},
                             {"NoLineEnd", "line", "line"},
                             {"CrLfKept", "one\r\ntwo", "one\r\ntwo"},
                             {"OnlyCrLf", "\r\n", "\r\n"},
                             {"CrLfAndLfMixed", "a\r\nb\nc\r\n", "a\r\nb\r\nc\r\n"},
                             {"LoneCrKept", "over\rstrike", "over\rstrike"},
                             {"LoneCrAtTheEndKept", "ends\r", "ends\r"},
                             {"CrCrLfKept", "a\r\r\n", "a\r\r\n"},
                             {"LfCr", "a\n\rb", "a\r\n\rb"},
                             {"LfLfAfterCr", "a\r\n\n", "a\r\n\r\n"},
                             {"CtrlZKeptAndNoneAdded",
                              "a\x1A"
                              "b\n\x1A",
                              "a\x1A"
                              "b\r\n\x1A"},
                             {"NoCtrlZAdded", "line\n", "line\r\n"},
                             {"NulBeforeLf", "\0\n"s, "\0\r\n"s},
                             {"OtherBytesUnchanged", "\xFF\t\x7F\x0C", "\xFF\t\x7F\x0C"},
                         }),
                         test::case_name());

struct nul_case {
  std::string name;
  // A std::string, as a case's NUL may stand anywhere and must not end the bytes.
  std::string bytes;
  bool expected;
};

class TextNul : public ::testing::TestWithParam<nul_case> {};

TEST_P(TextNul, TellsWhetherBytesHoldNul) {
  const auto& c = GetParam();
  EXPECT_EQ(holds_nul(c.bytes), c.expected);
}

// The s suffix keeps the literal's full length: "\0text"s has 5 bytes, where a plain literal would
// stop at its first NUL and give an empty string. The high bytes are there because they are
// negative where char is signed, and must still not count as NUL.
INSTANTIATE_TEST_SUITE_P(TextFilter, TextNul,
                         ::testing::ValuesIn(std::vector<nul_case>{
                             {"Nothing", "", false},
                             {"Text", "line\r\n\x1A", false},
                             {"HighBytes", "\xFF\x80\x01", false},
                             {"OnlyNul", "\0"s, true},
                             {"NulFirst", "\0text"s, true},
                             {"NulLast", "text\0"s, true},
                             {"EveryByteValue", test::every_byte_value(4096), true},
                         }),
                         test::case_name());

// Text lines of random lengths, each ended with CR LF: bytes of every value but CR and LF.
std::string dos_lines(std::size_t lines, unsigned seed) {
  // The standard fixes this generator's numbers for a given seed, but not what its distributions
  // make of them. Taking the remainder and the low bits directly gives the same text with every
  // library, so a failing cut can be found again.
  std::mt19937 random(seed);
  std::string text;
  for (std::size_t line = 0; line < lines; ++line) {
    // From 0 to 79, so empty lines can come up too.
    const std::size_t length = random() % 80;
    for (std::size_t i = 0; i < length; ++i) {
      char byte;
      // A CR or LF is drawn again, as it could break the round trip: a line ending in a drawn CR
      // would give "\r\r\n", which is fetched as "\r\n" and sent as "\r\n", one CR short.
      do {
        byte = static_cast<char>(random() & 0xFF);
      } while (byte == '\r' || byte == '\n');
      text += byte;
    }
    // This also keeps a drawn Ctrl-Z from being the last byte of the text, where the fetch would
    // drop it.
    text += "\r\n";
  }
  return text;
}

// Every LF of TEXT follows a CR, no CR comes just before a CR LF, and the last byte is no
// Ctrl-Z: it comes back exactly from a fetch and a send with the conversion.
struct round_trip_case {
  std::string name;
  // DOS text in TextRoundTrip; TextHostRoundTrip uses the same struct for host text, with the
  // conditions given at host_lines.
  std::string text;
};

class TextRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(TextRoundTrip, DosTextFetchedInAnyTwoBlocksAndSentBackIsExact) {
  const std::string& dos = GetParam().text;
  // The text fetched as a single block is the yardstick for every cut below.
  const std::string unix_text = fetched({dos});
  // Both ends are included, so the first or the second block is empty once each; an empty text
  // still gets one pass, with two empty blocks.
  for (std::size_t cut = 0; cut <= dos.size(); ++cut) {
    const std::string_view whole(dos);
    const std::string got = fetched({whole.substr(0, cut), whole.substr(cut)});
    // ASSERT stops at the first cut that fails; the later ones would mostly repeat the same long
    // mismatch.
    ASSERT_EQ(visible(got), visible(unix_text)) << "cut at " << cut;
  }
  EXPECT_EQ(visible(unix_to_dos_text(unix_text)), visible(dos));
  EXPECT_EQ(dos_text_size(unix_text), dos.size());
}

TEST_P(TextRoundTrip, DosTextFetchedInBlocksOfOneAndSentBackIsExact) {
  const std::string& dos = GetParam().text;
  std::vector<std::string_view> bytes;
  // The view is made before substr is called, so that each piece points into dos. The string's own
  // substr would return a temporary, and the stored view would outlive it.
  for (std::size_t i = 0; i < dos.size(); ++i) bytes.push_back(std::string_view(dos).substr(i, 1));
  // With one byte in each block every CR LF is split, and the filter has to decide each CR from
  // the block after it.
  EXPECT_EQ(visible(unix_to_dos_text(fetched(bytes))), visible(dos));
}

// Each text obeys the conditions given at round_trip_case: the last Ctrl-Z, for one, still has a
// CR LF after it. The cut test converts the whole text once for each cut, so its cost grows with
// the square of the length; the random text is therefore kept to 120 lines, some 5,000 bytes.
INSTANTIATE_TEST_SUITE_P(TextFilter, TextRoundTrip,
                         ::testing::ValuesIn(std::vector<round_trip_case>{
                             {"EmptyFile", ""},
                             {"OnlyCrLf", "\r\n"},
                             {"OnlyCrLfs", "\r\n\r\n\r\n"},
                             {"Lines", "first line\r\nsecond\r\n\r\nlast, no line end"},
                             {"LineEndsFirstAndLast", "\r\nmiddle\r\n"},
                             {"LoneCrInALine", "over\rstrike\r\n"},
                             {"EndsInALoneCr", "text\r\nends\r"},
                             {"CtrlZInTheMiddle",
                              "a\x1A"
                              "b\r\n\x1A\r\n"},
                             {"NulInALine", "a\0b\r\n"s},
                             {"ManyLinesOfEveryOtherByte", dos_lines(120, 7)},
                         }),
                         test::case_name());

// Host text with no CR whose last byte is no Ctrl-Z: it comes back exactly from a send and
// a fetch with the conversion, the Portfolio's blocks cut anywhere.
std::string host_lines(std::size_t lines, unsigned seed) {
  std::string text = dos_lines(lines, seed);
  // In dos_lines a CR stands only before the LF that ends a line, so dropping every CR leaves
  // plain host lines.
  std::erase(text, '\r');
  return text;
}

class TextHostRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(TextHostRoundTrip, HostTextSentAndFetchedBackInAnyTwoBlocksIsExact) {
  const std::string& unix_text = GetParam().text;
  const std::string dos = unix_to_dos_text(unix_text);
  // A wrong size ends the test here, before the many cuts.
  ASSERT_EQ(dos.size(), dos_text_size(unix_text));
  const std::string_view whole(dos);
  for (std::size_t cut = 0; cut <= dos.size(); ++cut) {
    ASSERT_EQ(visible(fetched({whole.substr(0, cut), whole.substr(cut)})), visible(unix_text))
        << "cut at " << cut;
  }
}

// A CR has no place in these texts: a host's "\r\n" is sent unchanged and fetched back as "\n".
// "a\x1A\n" goes out as "a\x1A\r\n", and the cut at 2 leaves the Ctrl-Z last in its block, where
// it must survive because more bytes follow.
INSTANTIATE_TEST_SUITE_P(TextFilter, TextHostRoundTrip,
                         ::testing::ValuesIn(std::vector<round_trip_case>{
                             {"EmptyFile", ""},
                             {"OnlyLf", "\n"},
                             {"LfFirstAndLast", "\nmiddle\n"},
                             {"NoLineEnd", "no line end"},
                             {"CtrlZBeforeTheLastLineEnd", "a\x1A\n"},
                             {"ManyLinesOfEveryOtherByte", host_lines(60, 11)},
                         }),
                         test::case_name());

}  // namespace
}  // namespace vantrel
