// End-to-end tests of text conversion (-a): runs of the built vantrel on a pseudo-terminal.
// DOS text on request (-a): line ends converted on the way, every other byte as it is, the
// bytes on the line counted, and a send that conversion makes too large refused before the
// request.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <optional>
#include <regex>
// std::regex uses string buffers inside, which iwyu takes for ours.
// IWYU pragma: no_include <sstream>
#include <sys/types.h>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"
#include "sim/session.h"

namespace vantrel::test {
namespace {

// ERR with the warning that a file holds NUL bytes taken out; WARNED tells whether it was
// there, once.
std::string without_nul_warning(const std::string& err, bool& warned) {
  static const std::regex warning("vantrel: warning: [^\n]*NUL[^\n]*\n");
  const auto found =
      std::distance(std::sregex_iterator(err.begin(), err.end(), warning), std::sregex_iterator());
  warned = found == 1;
  return std::regex_replace(err, warning, "");
}

std::string summary_of(std::size_t bytes) {
  return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes") +
         R"( in [0-9]+\.[0-9] s \([0-9]+ B/s\)\n)";
}

struct fetch_case {
  std::string name;
  std::string on_drive;                 // the Portfolio's file
  std::vector<std::size_t> cut{65535};  // its blocks
  bool nul = false;                     // it holds NUL bytes: a warning
  bool progress = false;                // with -P: the summary counts the bytes on the line
};

class TextFetch : public ::testing::TestWithParam<fetch_case> {};

TEST_P(TextFetch, StoresTheFileWithTheHostsLineEnds) {
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "NOTES.TXT", c.on_drive);
  rig line;
  const std::string dest = line.dir() / "notes.txt";
  std::string extra = "unset";
  std::size_t blocks = 0;
  std::vector<std::string> args = {"-a", "-g", "C:\\NOTES.TXT", dest, line.device()};
  if (c.progress) args.insert(args.begin(), "-P");
  auto result =
      line.run(args, portfolio_peer({.folder = drive.path(), .cut = c.cut}, &extra, &blocks));
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + announcement("C:\\NOTES.TXT", dest));
  EXPECT_TRUE(read_file(dest) == as_host_text(c.on_drive)) << "the stored file differs";
  bool warned = false;
  const std::string progress = without_nul_warning(result.err, warned);
  EXPECT_EQ(warned, c.nul) << result.err;
  if (c.progress) {
    EXPECT_TRUE(std::regex_match(progress, std::regex(summary_of(c.on_drive.size())))) << progress;
  } else {
    EXPECT_EQ(progress,
              marks(blocks + 1) + (c.on_drive.empty() ? empty_warning("C:\\NOTES.TXT") : ""));
  }
  EXPECT_EQ(extra, "") << "the host wrote after its request";
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextFetch,
    ::testing::ValuesIn(std::vector<fetch_case>{
        {"DosLines", "first\r\nsecond\r\n\r\nlast"},
        {"CrLfSplitAcrossBlocks", "one\r\ntwo\r\n", {4}},
        {"CrLfSplitInBlocksOfOne", "a\r\n\r\nb\r\n", {1}},
        {"LoneCrKept", "over\rstrike\r\nends\r"},
        {"CrCrLf", "a\r\r\nb", {2}},
        {"CtrlZAtTheEndDropped", "text\r\n\x1A"},
        {"CtrlZAloneInTheLastBlockDropped", "text\r\n\x1A", {6}},
        {"CtrlZInTheMiddleKept",
         "a\x1A"
         "b\r\n",
         {2}},
        {"OnlyCtrlZ", "\x1A"},
        {"OnlyCrLf", "\r\n"},
        {"EmptyFile", ""},
        {"LfAtTheStartAndTheEnd", "\nmiddle\n"},
        {"EveryByteValueInRandomBlocks", every_byte_value(20000, 5), {1, 300, 7, 65535, 2}, true},
        {"NulWarned", std::string("a\0b\r\n", 5), {65535}, true},
        {"SummaryCountsTheBytesOnTheLine", "one\r\ntwo\r\n\x1A", {3}, false, true},
    }),
    case_name());

// A store that fails under -a counts the bytes that came off the line, as every other
// failure of a fetch does, not the fewer that conversion made of them.
enum class store_fault { file_size_limit, reader_gone };

struct failed_store_case {
  std::string name;
  store_fault fault;
  // Of the Portfolio's file, DOS lines, a quarter of it CR; converted, still more than a
  // pipe holds, so that a reader that has gone fails the store.
  std::size_t size;
};

class TextFetchStoreFails : public ::testing::TestWithParam<failed_store_case> {};

TEST_P(TextFetchStoreFails, CountsTheBytesOnTheLine) {
  const auto& c = GetParam();
  temp_dir drive;
  std::string dos;
  while (dos.size() < c.size) dos += "ab\r\n";
  write_file(drive / "NOTES.TXT", dos);
  rig line;
  const sim::peer_fn serve = portfolio_peer({.folder = drive.path()});
  std::string dest = line.dir() / "notes.txt";
  sim::peer_fn peer = serve;
  run_options where;
  std::optional<fifo_reader> reader;
  if (c.fault == store_fault::file_size_limit) {
    // Less than the converted file: its first write fails.
    peer = [&](sim::endpoint& p, pid_t vantrel) {
      rlimit cap{10000, 10000};
      ASSERT_EQ(prlimit(vantrel, RLIMIT_FSIZE, &cap, nullptr), 0);
      serve(p, vantrel);
    };
  } else {
    // Takes the first bytes, then goes, as `| head -c 100` would.
    reader.emplace(line.dir() / "out", 100);
    where.out = line.dir() / "out";
    dest = "/dev/stdout";
  }
  auto result = line.run({"-a", "-g", "NOTES.TXT", dest, line.device()}, peer, where);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 4);
  const std::string reason =
      c.fault == store_fault::file_size_limit ? "File too large" : "Broken pipe";
  const std::size_t at = result.err.rfind("vantrel: ");
  EXPECT_EQ(at == std::string::npos ? result.err : result.err.substr(at),
            "vantrel: " + dest + ": " + reason + " after " + std::to_string(c.size) +
                " bytes of the file\n")
      << result.err;
  expect_line_as_found(result, "");
}

INSTANTIATE_TEST_SUITE_P(Text, TextFetchStoreFails,
                         ::testing::ValuesIn(std::vector<failed_store_case>{
                             {"FileSizeLimitOnANewFile", store_fault::file_size_limit, 30000},
                             {"ReaderGoneFromStandardOutput", store_fault::reader_gone, 100000},
                         }),
                         case_name());

struct send_case {
  std::string name;
  std::string local;
  bool nul = false;  // it holds NUL bytes: a warning
  bool from_standard_input = false;
  bool progress = false;  // with -P: the summary counts the bytes on the line
};

class TextSend : public ::testing::TestWithParam<send_case> {};

// The scripted Portfolio checks every byte: the size header tells the converted size, and
// the blocks carry the converted file.
TEST_P(TextSend, PutsTheFileWithDosLineEndsOnTheLine) {
  const auto& c = GetParam();
  rig line;
  const std::string source = line.dir() / "notes.txt";
  write_file(source, c.local);
  const std::string converted = as_dos_text(c.local);
  const std::size_t size = converted.size();
  const std::string name = "C:\\NOTES.TXT";
  const std::string shown_source = c.from_standard_input ? "-" : source;
  std::vector<std::string> args = {"-a", "-p", shown_source, name, line.device()};
  if (c.progress) args.insert(args.begin(), "-P");
  run_options options;
  if (c.from_standard_input) options.in = source;

  std::string header, on_line, extra;
  auto result = line.run(
      args,
      [&](sim::endpoint& peer, pid_t) {
        header = peer.read(2 + name.size() + 2);
        for (std::size_t at = 0; at < size; at += 256) {
          peer.write(" ");
          const std::string block = peer.read(1 + std::min<std::size_t>(256, size - at));
          EXPECT_EQ(block.substr(0, 1), "0");
          on_line += block.substr(1);
        }
        extra = peer.read_until_closed();
      },
      options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + sending_announcement(shown_source, name));
  EXPECT_EQ(header, std::string("p") + static_cast<char>(name.size()) + name +
                        static_cast<char>(size & 0xFF) + static_cast<char>(size >> 8));
  EXPECT_TRUE(on_line == converted) << "the bytes on the line differ";
  EXPECT_EQ(extra, "");
  bool warned = false;
  const std::string progress = without_nul_warning(result.err, warned);
  EXPECT_EQ(warned, c.nul) << result.err;
  if (c.progress) {
    EXPECT_TRUE(std::regex_match(progress, std::regex(summary_of(size)))) << progress;
  } else {
    EXPECT_EQ(progress, marks((size + 255) / 256));
  }
}

// 32767 LFs and one byte more: 65535 bytes once each LF has its CR.
const std::string largest_after_conversion = std::string(32767, '\n') + "x";

INSTANTIATE_TEST_SUITE_P(Text, TextSend,
                         ::testing::ValuesIn(std::vector<send_case>{
                             {"HostLines", "first\nsecond\n\nlast"},
                             {"DosLineEndsKept", "one\r\ntwo\nthree\r\n"},
                             {"LoneCrAndCtrlZKept", "over\rstrike\x1A\n\x1A"},
                             {"CrCrLfKept", "a\r\r\nb"},
                             {"LfAtTheStartAndTheEnd", "\nmiddle\n"},
                             {"EmptyFile", ""},
                             {"OneBlockGrowsIntoTwo", std::string(200, '\n')},
                             {"LargestAfterConversion", largest_after_conversion},
                             {"EveryByteValue", every_byte_value(20000, 6), true},
                             {"NulWarned", std::string("a\0b\n", 4), true},
                             {"FromStandardInput", "one\ntwo\n", false, true},
                             {"SummaryCountsTheBytesOnTheLine", "one\ntwo\n", false, false, true},
                         }),
                         case_name());

struct too_large_case {
  std::string name;
  std::string local;
  std::string reason;  // a pattern
  bool from_standard_input = false;
};

class TextSendTooLarge : public ::testing::TestWithParam<too_large_case> {};

TEST_P(TextSendTooLarge, IsRefusedBeforeTheRequest) {
  const auto& c = GetParam();
  rig line;
  const std::string folder = line.dir() / "home";
  std::filesystem::create_directory(folder);
  const std::string source = folder + "/notes.txt";
  write_file(source, c.local);
  const std::string before = folder_state(folder);
  const std::string shown_source = c.from_standard_input ? "-" : source;
  run_options options;
  if (c.from_standard_input) options.in = source;
  std::string on_line = "unset";
  auto result = line.run({"-a", "-p", shown_source, "C:\\NOTES.TXT", line.device()},
                         silent_peer(on_line), options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, banner + sending_announcement(shown_source, "C:\\NOTES.TXT"));
  EXPECT_TRUE(std::regex_match(
      result.err, failure_line(c.from_standard_input ? "standard input" : source, c.reason)))
      << result.err;
  EXPECT_EQ(on_line, "");
  EXPECT_EQ(folder_state(folder), before);
  expect_line_as_found(result, "");
}

const std::string too_large =
    "65535 bytes, 65536 with DOS line ends: larger than 65535 bytes, too large to send";

INSTANTIATE_TEST_SUITE_P(
    Text, TextSendTooLarge,
    ::testing::ValuesIn(std::vector<too_large_case>{
        {"OneLfTooMany", std::string(32768, '\n'),
         "32768 bytes, 65536 with DOS line ends: larger than 65535 bytes, too large to send"},
        {"LargestFileWithOneLf", std::string(65534, 'x') + "\n", too_large},
        {"FromStandardInput", std::string(65534, 'x') + "\n", too_large, true},
        {"TooLargeBeforeConversion", std::string(65536, 'x'),
         "65536 bytes: larger than 65535 bytes, too large to send"},
        {"TooLargeBeforeConversionFromStandardInput", std::string(70000, '\n'),
         "70000 bytes: larger than 65535 bytes, too large to send", true},
    }),
    case_name());

// A host text file sent to the simulated Portfolio with -a is stored there as DOS text, byte
// for byte, and fetched back with -a the same as it went. Without -a nothing is converted:
// DOS text, a lone CR and a final Ctrl-Z go both ways as they are.
struct round_trip_case {
  std::string name;
  std::string local;
  std::vector<std::size_t> cut;  // the blocks of the fetch
  bool text = true;              // with -a
};

class TextRoundTrip : public ::testing::TestWithParam<round_trip_case> {};

TEST_P(TextRoundTrip, StoresTheDrivesFormAndComesBackTheSame) {
  const auto& c = GetParam();
  temp_dir drive;
  sim::portfolio_options options{.folder = drive.path(), .cut = c.cut};
  const std::vector<std::string> text =
      c.text ? std::vector<std::string>{"-a"} : std::vector<std::string>{};
  {
    rig line;
    write_file(line.dir() / "up.txt", c.local);
    std::vector<std::string> args = {"-p", line.dir() / "up.txt", "A:\\BACK.TXT", line.device()};
    args.insert(args.begin(), text.begin(), text.end());
    auto sent = line.run(args, portfolio_peer(options));
    ASSERT_EQ(sent.status, 0) << sent.err;
  }
  EXPECT_TRUE(read_file(drive / "BACK.TXT") == (c.text ? as_dos_text(c.local) : c.local))
      << "stored differently";
  rig line;
  std::vector<std::string> args = {"-g", "BACK.TXT", line.dir() / "down.txt", line.device()};
  args.insert(args.begin(), text.begin(), text.end());
  auto fetched = line.run(args, portfolio_peer(options));
  ASSERT_EQ(fetched.status, 0) << fetched.err;
  EXPECT_TRUE(read_file(line.dir() / "down.txt") == c.local) << "fetched back differently";
}

INSTANTIATE_TEST_SUITE_P(
    Text, TextRoundTrip,
    ::testing::ValuesIn(std::vector<round_trip_case>{
        {"Lines", "first\nsecond\n\nlast\n", {65535}},
        {"LinesInBlocksOfOne", "a\n\nb\n", {1}},
        {"EveryLineEndSplit", "ab\ncd\nef\n", {3}},
        {"EmptyFile", "", {65535}},
        {"WithoutTheOptionDosTextAsItIs", "one\r\ntwo\nthree\r\r\n\x1A", {4}, false},
        {"WithoutTheOptionEveryByteValueAsItIs", every_byte_value(5000, 8), {3, 1000}, false},
    }),
    case_name());

}  // namespace
}  // namespace vantrel::test
