// The store's Windows side under Wine, seen from Linux: a Windows program (store_probe) given
// Linux paths, with names in UTF-8, fetches into the test's folder and reads a file to send;
// the test checks the folder's names and bytes as Linux has them.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "cases.h"
#include "sim/process.h"
#include "wine/com_port.h"

namespace vantrel::test {
namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// A folder of the test's own, the probe's files in it, and the one it works on beside them.
struct folder {
  folder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "vantrel-store-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
      throw std::system_error(errno, std::generic_category(), "mkdtemp");
    path = pattern;
    std::filesystem::create_directory(path + "/work");
  }
  folder(const folder&) = delete;
  folder& operator=(const folder&) = delete;
  ~folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  // The names in the work folder, sorted, as Linux has them.
  std::vector<std::string> names() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(path + "/work"))
      found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
  }
  std::string path;
};

struct probe_end {
  int status;
  std::string out;
  std::string err;
};

// Runs the probe with COMMAND on PATH, INPUT as its standard input.
probe_end run_probe(const folder& files, const std::string& command, const std::string& path,
                    const std::string& input = "") {
  write_file(files.path + "/in", input);
  sim::program_options options;
  options.in = files.path + "/in";
  options.out = files.path + "/out";
  options.err = files.path + "/err";
  options.environment = wine_environment(VANTREL_WINE_PREFIX);
  // Wine makes a Linux name in the locale's character set.
  options.environment.push_back("LC_ALL=C.UTF-8");
  const pid_t probe =
      sim::start_program({VANTREL_WINE, VANTREL_STORE_PROBE, command, path}, options);
  const auto end = sim::wait_for_program(probe, std::chrono::seconds(60));
  return {end.status, read_file(files.path + "/out"), read_file(files.path + "/err")};
}

const std::string non_ascii =
    "Caf\xc3\xa9 \xce\xa9\xce\xbc\xce\xad\xce\xb3\xce\xb1 \xe6\x97\xa5\xe6\x9c\xac.bin";

TEST(StoreUnderWine, FetchMakesTheUtf8NameOnLinuxWithEveryByte) {
  folder files;
  const std::string fetched = every_byte_value(70000);
  const probe_end end = run_probe(files, "fetch", files.path + "/work/" + non_ascii, fetched);
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(files.names(), std::vector<std::string>{non_ascii});
  EXPECT_TRUE(read_file(files.path + "/work/" + non_ascii) == fetched);
}

TEST(StoreUnderWine, FetchOverAnOldFileReplacesItWhole) {
  folder files;
  write_file(files.path + "/work/old.bin", "old\ncontent\n");
  const std::string fetched = every_byte_value(3000, 4);
  const probe_end end = run_probe(files, "fetch", files.path + "/work/old.bin", fetched);
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(files.names(), std::vector<std::string>{"old.bin"});
  EXPECT_TRUE(read_file(files.path + "/work/old.bin") == fetched);
}

TEST(StoreUnderWine, FetchEndedBeforeTheStoreLeavesTheOldFileAlone) {
  folder files;
  write_file(files.path + "/work/" + non_ascii, "old\ncontent\n");
  const probe_end end =
      run_probe(files, "cut", files.path + "/work/" + non_ascii, every_byte_value(3000));
  ASSERT_EQ(end.status, 0) << end.err;
  EXPECT_EQ(files.names(), std::vector<std::string>{non_ascii});
  EXPECT_EQ(read_file(files.path + "/work/" + non_ascii), "old\ncontent\n");
}

struct send_case {
  std::string name;
  std::size_t size;
};

class StoreUnderWineSend : public ::testing::TestWithParam<send_case> {};

TEST_P(StoreUnderWineSend, ReadsTheFileWholeOrRefusesItPastTheLimit) {
  folder files;
  const std::string path = files.path + "/work/" + non_ascii;
  const std::string bytes = every_byte_value(GetParam().size, 5);
  write_file(path, bytes);
  const probe_end end = run_probe(files, "send", path);
  if (GetParam().size > 65535) {
    EXPECT_EQ(end.status, 2);
    // The probe prints through the C library's standard error, in text mode: CR LF.
    EXPECT_EQ(end.err, "vantrel: " + path + ": larger than 65535 bytes, too large to send\r\n");
    EXPECT_EQ(end.out, "");
  } else {
    EXPECT_EQ(end.status, 0) << end.err;
    EXPECT_TRUE(end.out == bytes) << end.out.size() << " bytes";
  }
  EXPECT_EQ(files.names(), std::vector<std::string>{non_ascii});
}

INSTANTIATE_TEST_SUITE_P(StoreUnderWine, StoreUnderWineSend,
                         ::testing::ValuesIn(std::vector<send_case>{
                             {"Empty", 0},
                             {"OneByte", 1},
                             {"Largest", 65535},
                             {"OneTooMany", 65536},
                         }),
                         case_name());

}  // namespace
}  // namespace vantrel::test
