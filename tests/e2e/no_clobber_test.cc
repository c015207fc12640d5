// End-to-end tests of --no-clobber: runs of the built vantrel on a pseudo-terminal, with the
// simulated Portfolio on its line.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "preload.h"
#include "rig.h"
#include "sim/endpoint.h"
#include "sim/portfolio.h"

namespace vantrel::test {
namespace {

namespace fs = std::filesystem;

// The environment of a run on a file system without unnamed files where NAMED, whose rename
// also takes no flags, failing with RENAME_ERROR, where that is not 0.
std::vector<std::string> file_system(bool named, int rename_error) {
  if (!named) return {};
  if (rename_error == 0) return {preload(VANTREL_NO_UNNAMED_FILES)};
  return {preload(std::string(VANTREL_NO_UNNAMED_FILES) + " " + VANTREL_NO_RENAME_FLAGS),
          "VANTREL_TEST_RENAME_ERROR=" + std::to_string(rename_error)};
}

struct no_clobber_case {
  std::string name;
  std::vector<std::string> args;  // "DEV" stands for the line
  int status;                     // 2: refused before the line
  std::string err;                // exact; "" for the marks of the fetch of HELLO.TXT
  std::string stored = "";        // a file in the run's folder that gets the Portfolio's file
  bool named = false;             // the file system has no unnamed files
  int rename_error = 0;           // and its rename takes no flags, failing so
};

class NoClobber : public ::testing::TestWithParam<no_clobber_case> {};

// An existing file, as the destination or in a destination folder under the name the fetch
// makes there, is refused before the line with everything left as it was; a new name is
// stored; what is written to rather than replaced is no file to keep.
TEST_P(NoClobber, KeepsWhatIsThereAndStoresANewName) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "HELLO.TXT", "hello from the Portfolio\n");
  write_file(here / "out.txt", "mine\n");
  fs::create_directory(here.path() / "local");
  write_file(here / "local/HELLO.TXT", "mine too\n");
  fs::create_directory(here.path() / "empty");
  fs::create_symlink("out.txt", here.path() / "link");
  const std::string before = folder_state(here.path().string());
  rig line;
  std::string extra = "unserved";
  run_options options{.folder = here.path().string(),
                      .environment = file_system(c.named, c.rename_error)};
  auto result = line.run(substituted(c.args, {{"DEV", line.device()}}),
                         portfolio_peer({.folder = drive.path()}, &extra), options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.status) << result.err;
  EXPECT_EQ(result.err, c.err.empty() ? marks(2) : c.err);
  if (c.status != 0) {
    EXPECT_EQ(result.out, banner);
    EXPECT_EQ(extra, "unserved");
    EXPECT_EQ(folder_state(here.path().string()), before);
    expect_line_as_found(result, "");
    return;
  }
  EXPECT_EQ(extra, "");
  if (!c.stored.empty()) {
    EXPECT_EQ(read_file(here / c.stored), "hello from the Portfolio\n");
  }
  EXPECT_EQ(read_file(here / "out.txt"), "mine\n");
  EXPECT_EQ(read_file(here / "local/HELLO.TXT"), "mine too\n");
}

const std::string kept = ": exists, and --no-clobber keeps it\n";

INSTANTIATE_TEST_SUITE_P(
    NoClobber, NoClobber,
    ::testing::ValuesIn(std::vector<no_clobber_case>{
        {"OverAnExistingFile",
         {"-n", "-g", "C:\\HELLO.TXT", "out.txt", "DEV"},
         2,
         "vantrel: out.txt" + kept},
        {"LongOptionOverAnExistingFile",
         {"--no-clobber", "-g", "C:\\HELLO.TXT", "out.txt", "DEV"},
         2,
         "vantrel: out.txt" + kept},
        {"IntoAFolderHoldingTheName",
         {"-g", "C:\\HELLO.TXT", "local", "DEV", "-n"},
         2,
         "vantrel: local/HELLO.TXT" + kept},
        {"ThroughALinkToAnExistingFile",
         {"-n", "-g", "C:\\HELLO.TXT", "link", "DEV"},
         2,
         "vantrel: link" + kept},
        {"OverAnExistingFileWithTheLineMissing",
         {"-n", "-g", "C:\\HELLO.TXT", "out.txt", "/nonexistent/port"},
         2,
         "vantrel: out.txt" + kept},
        {"OverANewName", {"-n", "-g", "C:\\HELLO.TXT", "new.txt", "DEV"}, 0, "", "new.txt"},
        {"OverANewNameWithoutUnnamedFiles",
         {"-n", "-g", "C:\\HELLO.TXT", "new.txt", "DEV"},
         0,
         "",
         "new.txt",
         true},
        {"OverANewNameWhereRenameTakesNoFlags",
         {"-n", "-g", "C:\\HELLO.TXT", "new.txt", "DEV"},
         0,
         "",
         "new.txt",
         true,
         EINVAL},
        {"OverANewNameOnAKernelWithoutRenameFlags",
         {"-n", "-g", "C:\\HELLO.TXT", "new.txt", "DEV"},
         0,
         "",
         "new.txt",
         true,
         ENOSYS},
        {"IntoAFolderWithoutTheName",
         {"-n", "-g", "C:\\HELLO.TXT", "empty", "DEV"},
         0,
         "",
         "empty/HELLO.TXT"},
        // Written to, not replaced.
        {"IntoACharacterDevice", {"-n", "-g", "C:\\HELLO.TXT", "/dev/null", "DEV"}, 0, ""},
    }),
    case_name());

struct meanwhile_case {
  std::string name;
  bool named;            // the file system has no unnamed files: the new file is renamed into place
  int rename_error = 0;  // and its rename takes no flags, failing so: a second link serves
};

class NoClobberMeanwhile : public ::testing::TestWithParam<meanwhile_case> {};

// A file that another program makes at the destination after the check, while the Portfolio
// answers, is kept: the store fails rather than replace it, and leaves nothing of its own.
TEST_P(NoClobberMeanwhile, KeepsAFileMadeDuringTheFetch) {
  temp_dir drive, here;
  write_file(drive / "HELLO.TXT", "hello from the Portfolio\n");
  const std::string dest = here / "out.txt";
  rig line;
  run_options options{.environment = file_system(GetParam().named, GetParam().rename_error)};
  const sim::portfolio_options served{.folder = drive.path()};
  auto result = line.run(
      {"-n", "-g", "C:\\HELLO.TXT", dest, line.device()},
      [&](sim::endpoint& p, pid_t) {
        // The request has begun: the destination was checked and opened.
        const std::string command = p.read(1);
        write_file(dest, "made meanwhile\n");
        std::ostringstream log;
        sim::portfolio(served, log).serve(p, static_cast<std::uint8_t>(command[0]));
        p.read_until_closed();
      },
      options);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, 4) << result.err;
  EXPECT_EQ(result.err, marks(2) + "vantrel: " + dest +
                            ": made meanwhile by another program, and --no-clobber keeps it; "
                            "the 25 bytes fetched were not stored\n");
  EXPECT_EQ(read_file(dest), "made meanwhile\n");
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(here.path())) {
    left.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(left, std::vector<std::string>{"out.txt"});
}

INSTANTIATE_TEST_SUITE_P(NoClobber, NoClobberMeanwhile,
                         ::testing::ValuesIn(std::vector<meanwhile_case>{
                             {"Unnamed", false},
                             {"Named", true},
                             {"NamedWhereRenameTakesNoFlags", true, EINVAL},
                             {"NamedOnAKernelWithoutRenameFlags", true, ENOSYS},
                         }),
                         case_name());

struct descriptor_case {
  std::string name;
  int flags;         // besides O_RDWR
  bool at_end;       // the descriptor's offset at the end of what the file holds
  std::string held;  // what the file holds before the run
  int status;        // 2: refused before the line
};

class NoClobberDescriptor : public ::testing::TestWithParam<descriptor_case> {};

// A descriptor of the run's own is written to, not replaced, unless what the file holds from
// its offset on would be cut for the fetched file: that is the file --no-clobber keeps.
TEST_P(NoClobberDescriptor, KeepsTheBytesThatTheFetchWouldCut) {
  const auto& c = GetParam();
  temp_dir drive, here;
  write_file(drive / "HELLO.TXT", "hello from the Portfolio\n");
  const std::string path = here / "mine.txt";
  write_file(path, c.held);
  // Without close-on-exec, so that the run gets it.
  const int inherited = open(path.c_str(), O_RDWR | c.flags);
  ASSERT_GE(inherited, 0);
  if (c.at_end) {
    ASSERT_GE(lseek(inherited, 0, SEEK_END), 0);
  }
  const std::string destination = "/dev/fd/" + std::to_string(inherited);
  rig line;
  std::string extra = "unserved";
  auto result = line.run({"-n", "-g", "C:\\HELLO.TXT", destination, line.device()},
                         portfolio_peer({.folder = drive.path()}, &extra));
  close(inherited);
  ASSERT_FALSE(result.hung);
  EXPECT_EQ(result.status, c.status) << result.err;
  if (c.status != 0) {
    EXPECT_EQ(result.err, "vantrel: " + destination + kept);
    EXPECT_EQ(extra, "unserved");
    EXPECT_EQ(read_file(path), c.held);
    return;
  }
  EXPECT_EQ(read_file(path), c.held + "hello from the Portfolio\n");
}

INSTANTIATE_TEST_SUITE_P(NoClobber, NoClobberDescriptor,
                         ::testing::ValuesIn(std::vector<descriptor_case>{
                             {"AtTheStartOfAFileThatHoldsBytes", 0, false, "mine\n", 2},
                             {"AtTheEndOfAFileThatHoldsBytes", 0, true, "mine\n", 0},
                             {"AppendingToAFileThatHoldsBytes", O_APPEND, false, "mine\n", 0},
                             {"OnAnEmptyFile", 0, false, "", 0},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel::test
