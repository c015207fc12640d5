// End-to-end tests of a fetch: runs of the built vantrel on a pseudo-terminal.
// Fetching a file: what goes on the line, what arrives, and every way the exchange can fail.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// One file size and the way the simulated host cuts its answer into blocks. The sizes sit around
// the largest block, 65535 bytes, because a block's length travels in two bytes: 65535 bytes fill
// one block, and 65536 need a second for the last byte.
struct intact_case {
  std::string name;
  std::size_t size;
  std::vector<std::size_t> cut;
  std::optional<std::uint32_t> seed = std::nullopt;  // a random cut instead
  std::size_t random_max = 65535;
};

class FetchIntact : public ::testing::TestWithParam<intact_case> {};

TEST_P(FetchIntact, StoresTheFileWithOneMarkPerBlock) {
  const auto& c = GetParam();
  temp_dir drive;
  std::string content = every_byte_value(c.size, static_cast<unsigned>(c.size));
  write_file(drive / "FILE.BIN", content);
  sim::portfolio_options options{
      .folder = drive.path(), .cut = c.cut, .random_seed = c.seed, .random_max = c.random_max};
  std::size_t blocks = 0;

  rig line;
  // A value that the peer must overwrite: were it empty from the start, the last check would pass
  // even if the peer never looked for stray bytes.
  std::string extra = "unset";
  std::string dest = line.dir() / "out.bin";
  auto result = line.run({"-g", "C:\\FILE.BIN", dest, line.device()},
                         portfolio_peer(options, &extra, &blocks));
  // Stops here on a hung run, whose output and status would only add misleading failures.
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + announcement("C:\\FILE.BIN", dest));
  // One mark for each data block and one for the end block. The five bytes cut as 3 and 2 give
  // three marks; an empty file has only the end block, so one mark and then the warning.
  EXPECT_EQ(result.err, marks(blocks + 1) + (content.empty() ? empty_warning("C:\\FILE.BIN") : ""));
  // Compared inside EXPECT_TRUE so that a mismatch does not print up to 400000 bytes of binary
  // content, as EXPECT_EQ would.
  EXPECT_TRUE(read_file(dest) == content) << "the stored file differs";
  EXPECT_EQ(extra, "") << "the host wrote after its request";
}

INSTANTIATE_TEST_SUITE_P(Fetch, FetchIntact,
                         ::testing::ValuesIn(std::vector<intact_case>{
                             {"Empty", 0, {65535}},
                             {"OneByte", 1, {65535}},
                             {"ThreeThenTwo", 5, {3, 2}},
                             {"EveryValueOneBytePerBlock", 512, {1}},
                             {"Announced128", 128, {128}},
                             {"Announced256", 256, {256}},
                             {"Announced32768", 65536, {32768}},
                             {"FullBlock", 65535, {65535}},
                             {"FullBlockAndOne", 65536, {65535}},
                             {"ManyFullBlocks", 300000, {65535}},
                             {"UnevenBlocks", 150000, {1, 65535, 7, 40000, 256}},
                             {"RandomCutLarge", 400000, {}, 7},
                             {"RandomCutSmall", 20000, {}, 11, 300},
                         }),
                         case_name());

// A name as given on the command line, which must reach the host byte for byte. The control bytes
// are ones that a terminal's settings may translate or act on.
struct request_case {
  std::string name;
  std::string portfolio_name;
};

class FetchRequest : public ::testing::TestWithParam<request_case> {};

TEST_P(FetchRequest, IsTheHeaderAloneAndUntranslated) {
  const std::string& name = GetParam().portfolio_name;
  rig line;
  std::string request, extra;
  auto result =
      line.run({"-g", name, line.dir() / "out", line.device()}, [&](sim::endpoint& peer, pid_t) {
        // The request is the letter g, one length byte and the name: for "abc" that is g, 3, a, b,
        // c, five bytes in all.
        request = peer.read(2 + name.size());
        peer.write(length_bytes(2) + "hi" + length_bytes(0));
        // Read only after the whole answer has gone out, so that it also catches bytes sent in
        // reply to the blocks, up to the end of the run.
        extra = peer.read_until_closed();
      });
  EXPECT_EQ(result.status, 0) << result.err;
  // The longest case, 255 bytes, fills the single length byte; the cast keeps its bit pattern,
  // 0xff, even where char is signed.
  EXPECT_EQ(request, std::string("g") + static_cast<char>(name.size()) + name);
  EXPECT_EQ(extra, "");
  EXPECT_EQ(result.out, banner + announcement(name, line.dir() / "out"));
  EXPECT_EQ(read_file(line.dir() / "out"), "hi");
}

INSTANTIATE_TEST_SUITE_P(Fetch, FetchRequest,
                         ::testing::ValuesIn(std::vector<request_case>{
                             {"ThreeLetters", "abc"},
                             {"DrivePath", "C:\\SYSTEM\\Report 1.TXT"},
                             {"ControlBytes", "a\nb\rc\x1a\x7f\xff"},
                             {"Longest", std::string(255, 'N')},
                         }),
                         case_name());

TEST(Fetch, KeepsTheDestinationUntilTheEndBlock) {
  rig line;
  std::string dest = line.dir() / "old.txt";
  write_file(dest, "old content");
  std::string at_request, before_end;
  auto result = line.run({"-g", "X", dest, line.device()}, [&](sim::endpoint& peer, pid_t vantrel) {
    peer.read(3);
    at_request = read_file(dest);
    peer.write(length_bytes(3) + "new");
    // The block is taken once vantrel waits for the end block's second byte.
    peer.write(std::string(1, '\0'));
    // Without this wait the destination could be read before vantrel had taken the data block, and
    // finding the old content would prove nothing.
    wait_until_waiting(line.line(), vantrel);
    before_end = read_file(dest);
    // The second zero completes the length 0 that ends the file; only from here on may the
    // destination change.
    peer.write(std::string(1, '\0'));
  });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(at_request, "old content");
  EXPECT_EQ(before_end, "old content");
  EXPECT_EQ(read_file(dest), "new");
  EXPECT_EQ(result.err, marks(2));
}

TEST(Fetch, WaitsForAnAnswerThatIsSlowToCome) {
  rig line;
  auto result =
      line.run({"-g", "X", line.dir() / "out", line.device()}, [&](sim::endpoint& peer, pid_t) {
        peer.read(3);
        // Two pauses are tried: a longer one before the first byte of the answer, and a shorter
        // one between the data block and the end block. Neither may count as a lost link.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        peer.write(length_bytes(1) + "z");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        peer.write(length_bytes(0));
      });
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(read_file(line.dir() / "out"), "z");
}

// An answer cut off after every one of its bytes.
struct cut_case {
  std::string name;
  std::size_t size;
  std::size_t block;
  std::vector<std::size_t> offsets;  // empty: every offset of the answer
};

// How far a fetch got when the answer for SIZE bytes in blocks of BLOCK stops after CUT
// bytes: the file's bytes that came, and the blocks that came whole.
std::pair<std::size_t, std::size_t> progress_at(std::size_t size, std::size_t block,
                                                std::size_t cut) {
  // Here at is the offset in the answer where the current block's two length bytes begin. For 5
  // bytes in blocks of 3, cut after 8: the first block ends at 5 and is whole, the second has its
  // length and one byte, so the result is 4 bytes and 1 block.
  std::size_t data = 0, blocks = 0, at = 0;
  for (std::size_t sent = 0; sent < size; sent += block) {
    std::size_t n = std::min(block, size - sent);
    // Must come before the subtraction below: the values are unsigned, so a cut inside the length
    // bytes would wrap round and count the whole block as arrived.
    if (cut < at + 2) return {data, blocks};
    data += std::min(n, cut - at - 2);
    if (cut < at + 2 + n) return {data, blocks};
    at += 2 + n;
    ++blocks;
  }
  // Reached when the cut falls at the end of the data or within the end block: all the data came,
  // yet the fetch still has to fail. The end block is not counted.
  return {data, blocks};
}

class FetchCutOff : public ::testing::TestWithParam<cut_case> {};

TEST_P(FetchCutOff, EndsWithALinkErrorAndLeavesTheFileAsItWas) {
  const auto& c = GetParam();
  temp_dir drive;
  write_file(drive / "F", every_byte_value(c.size));
  // Rounded up, so that a short last block counts: 5 bytes in blocks of 3 make 2 blocks. The
  // answer is then 5 bytes of data and 2 length bytes for each of 3 blocks, the end block
  // included, 11 in all.
  std::size_t blocks = (c.size + c.block - 1) / c.block;
  std::size_t answer = c.size + 2 * (blocks + 1);
  std::vector<std::size_t> offsets = c.offsets;
  if (offsets.empty()) {
    // Stops short of the full length, since an answer sent whole is no longer cut off and the
    // fetch would succeed.
    for (std::size_t n = 0; n < answer; ++n) offsets.push_back(n);
  }
  for (std::size_t cut : offsets) {
    SCOPED_TRACE("cut after " + std::to_string(cut) + " of " + std::to_string(answer) + " bytes");
    rig line;
    std::string dest = line.dir() / "out";
    write_file(dest, "old");
    chmod(dest.c_str(), 0640);
    // Taken after the old file has its content and mode, and before the run, as the state that the
    // failed fetch must leave behind.
    std::string before = folder_state(line.dir().path());
    auto result = line.run(
        {"-g", "F", dest, line.device()},
        portfolio_peer({.folder = drive.path(), .cut = {c.block}, .hang_up_after_bytes = cut}));
    ASSERT_FALSE(result.hung);
    // Status 3 stands for a failure on the line; other tests here expect 2 for a refusal before
    // the request and 4 for a file that cannot be stored.
    EXPECT_EQ(result.status, 3);
    auto [data, whole] = progress_at(c.size, c.block, cut);
    std::string count = std::to_string(data) + (data == 1 ? " byte" : " bytes");
    EXPECT_TRUE(std::regex_match(
        result.err,
        failure_line(line.device(), line_gone + " after " + count + " of the file" + restart_hint,
                     marks_pattern(whole))))
        << result.err;
    EXPECT_EQ(read_file(dest), "old");
    // The run's captured output lies in the same folder and was not there when the state was
    // recorded, so it has to go before the comparison. What is left would show a forgotten
    // temporary file.
    std::filesystem::remove(line.dir() / ".stdout");
    std::filesystem::remove(line.dir() / ".stderr");
    EXPECT_EQ(folder_state(line.dir().path()), before);
  }
}

// The large case has an answer of 70006 bytes. Its offsets surround the edges: the first block
// ends at 65537, the second's length bytes at 65539, and the data at 70004, which leaves only the
// end block missing or half sent.
INSTANTIATE_TEST_SUITE_P(
    Fetch, FetchCutOff,
    ::testing::ValuesIn(std::vector<cut_case>{
        {"EveryOffsetOfTwoBlocks", 5, 3, {}},
        {"EveryOffsetOfOneByteBlocks", 3, 1, {}},
        {"AroundALargeBlock", 70000, 65535, {0, 1, 2, 3, 65536, 65537, 65538, 65539, 70004, 70005}},
    }),
    case_name());

struct folder_case {
  std::string name;
  std::string portfolio_name;
  std::string stored_as;  // in the folder; empty: refused
};

class IntoAFolder : public ::testing::TestWithParam<folder_case> {};

// A folder as the destination takes the file under the name's last part, replaced whole as
// any other destination.
TEST_P(IntoAFolder, StoresTheFileUnderTheNamesLastPart) {
  const auto& c = GetParam();
  temp_dir drive;
  const std::string content = every_byte_value(3000, 7);
  write_file(drive / "REPORT.TXT", content);
  rig line;
  const std::string folder = line.dir() / "folder";
  fs::create_directory(folder);
  // An old file is put there only where a store is expected; in the refused cases the folder
  // starts empty, so finding it empty afterwards shows that nothing was made.
  if (!c.stored_as.empty()) write_file(folder + "/" + c.stored_as, "old");
  auto result = line.run({"-g", c.portfolio_name, folder, line.device()},
                         portfolio_peer({.folder = drive.path()}));
  if (c.stored_as.empty()) {
    EXPECT_EQ(result.status, 2);
    EXPECT_EQ(result.err, "vantrel: " + folder + ": a folder, and '" + c.portfolio_name +
                              "' has no file name to store the file under\n");
    EXPECT_TRUE(fs::is_empty(folder));
    return;
  }
  EXPECT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, banner + announcement(c.portfolio_name, folder + "/" + c.stored_as));
  EXPECT_TRUE(read_file(folder + "/" + c.stored_as) == content);
  // Exactly one entry means that the new file took the old one's place and that no temporary file
  // stayed beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

// The last part begins after a backslash or after the drive's colon. A last part of ".." is
// refused like an empty one, as it names a folder and not a file.
INSTANTIATE_TEST_SUITE_P(Fetch, IntoAFolder,
                         ::testing::ValuesIn(std::vector<folder_case>{
                             {"DriveAndFolders", "C:\\SYSTEM\\REPORT.TXT", "REPORT.TXT"},
                             {"DriveOnly", "C:REPORT.TXT", "REPORT.TXT"},
                             {"PlainName", "REPORT.TXT", "REPORT.TXT"},
                             {"NoFileName", "C:\\", ""},
                             {"DotDot", "C:\\..", ""},
                         }),
                         case_name());

TEST(Fetch, NameTooLongIsRefusedBeforeAnythingHappens) {
  rig line;
  // One byte more than the request's single length byte can express.
  std::string name(256, 'n');
  std::string on_line;
  auto result = line.run({"-g", name, line.dir() / "out", line.device()}, silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  // The banner alone: the name is refused before the transfer is announced, whereas an unwritable
  // destination is reported after the announcement.
  EXPECT_EQ(result.out, banner);
  EXPECT_EQ(result.err, "vantrel: " + name + ": name longer than 255 bytes\n");
  EXPECT_EQ(on_line, "");
  EXPECT_FALSE(fs::exists(line.dir() / "out"));
}

struct destination_case {
  std::string name;
  std::string path;  // below the test's folder, or absolute
  std::string reason;
};

class UnwritableDestination : public ::testing::TestWithParam<destination_case> {};

TEST_P(UnwritableDestination, IsReportedBeforeTheRequest) {
  rig line;
  fs::create_directory(line.dir() / "folder");
  std::string dest = line.dir() / GetParam().path;
  std::string on_line;
  auto result = line.run({"-g", "F", dest, line.device()}, silent_peer(on_line));
  EXPECT_EQ(result.status, 2);
  EXPECT_EQ(result.out, banner + announcement("F", dest));
  EXPECT_EQ(result.err, "vantrel: " + dest + ": " + GetParam().reason + "\n");
  EXPECT_EQ(on_line, "");
}

INSTANTIATE_TEST_SUITE_P(Fetch, UnwritableDestination,
                         ::testing::ValuesIn(std::vector<destination_case>{
                             {"MissingFolder", "nowhere/out", "No such file or directory"},
                         }),
                         case_name());

// On Linux every write to /dev/full fails for lack of space, which gives a full disk without
// filling one.
TEST(Fetch, DiskFullIsAStoreFailure) {
  rig line;
  auto result = line.run({"-g", "F", "/dev/full", line.device()}, [&](sim::endpoint& peer, pid_t) {
    peer.read(3);
    peer.write(length_bytes(3) + "abc" + length_bytes(0));
  });
  EXPECT_EQ(result.status, 4);
  // Both marks, for the data block and the end block, come before the message, which starts on a
  // line of its own.
  EXPECT_EQ(result.err,
            "++\nvantrel: /dev/full: No space left on device after 3 bytes of the file\n");
}

#if !defined(VANTREL_SANITIZE)
// The virtual memory that process PID has mapped, from /proc.
std::size_t mapped_bytes(pid_t pid) {
  std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  std::size_t at = status.find("VmSize:");
  // Skips the seven characters of the label; stoul passes over the blanks and stops at the unit.
  // The figure is in kB, so 5000 becomes 5120000 bytes. Without such a line the result is 0.
  return at == std::string::npos ? 0 : std::stoul(status.substr(at + 7)) * 1024;
}

#endif

TEST(Fetch, RunningOutOfMemoryIsAStoreFailure) {
#if defined(VANTREL_SANITIZE)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
#else
  // /dev/stdout cannot be replaced by a new file: the fetch gathers the file in memory, and
  // a limit a few MiB above what vantrel has mapped at the request makes that run out.
  rig line;
  std::string out_file = line.dir() / ".stdout";
  std::size_t sent = 0;
  auto result =
      line.run({"-g", "F", "/dev/stdout", line.device()}, [&](sim::endpoint& peer, pid_t pid) {
        peer.read(3);
        // Measured only once the request has come, when start-up is over: 5 MiB more than is
        // mapped by then leaves room to begin the fetch but not to hold the file.
        rlim_t limit = mapped_bytes(pid) + (5 << 20);
        rlimit cap{limit, limit};
        // A failed assertion leaves only this lambda; the checks after the run are still made.
        ASSERT_EQ(prlimit(pid, RLIMIT_AS, &cap, nullptr), 0);
        std::string block = length_bytes(65535) + std::string(65535, 'x');
        // Offers up to four times the limit in data, far more than can be held, and never an end
        // block. The bound keeps the loop finite should the memory not run out.
        for (; sent < 4 * limit; sent += 65535) peer.write(block);
      });
  EXPECT_EQ(result.status, 4);
  // With standard output as the destination, the banner and the announcement go to standard error.
  // The number of marks and of bytes is left open, as it depends on when an allocation fails.
  std::regex expected(banner + announcement("F", "/dev/stdout") +
                      "\\++\nvantrel: /dev/stdout: out of memory after [0-9]+ bytes of the file\n");
  EXPECT_TRUE(std::regex_match(result.err, expected)) << result.err;
  // Nothing of a file that could not be gathered whole may reach standard output.
  EXPECT_EQ(result.out, "");
#endif
}

}  // namespace
}  // namespace vantrel::test
