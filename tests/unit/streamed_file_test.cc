// In-process tests of a fetched file into a pipe or a socket: written as far as the reader
// takes it without waiting, the rest once the line is given back, and a reader that has
// gone a store failure.
#include "link/store/streamed_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"
#include "link/stream/fd_stream_posix.h"
#include "rig.h"

namespace vantrel {
namespace {

using test::failure_of;

// Far more than a pipe or a socket holds.
const std::string received_file = test::every_byte_value(300000, 11);

struct stream_kind {
  std::string name;
  bool socket;
};

class StreamedFile : public ::testing::TestWithParam<stream_kind> {
 protected:
  void SetUp() override {
    ignore_write_signals();
    int ends[2];
    ASSERT_EQ(GetParam().socket ? socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                                : pipe2(ends, O_CLOEXEC),
              0);
    reader_ = ends[0];
    file_.adopt(ends[1], "-");
  }
  void TearDown() override {
    if (reader_ >= 0) close(reader_);
  }

  // Everything the reader gets until the end.
  std::string read_all() const {
    std::string got;
    char chunk[65536];
    for (ssize_t n; (n = read(reader_, chunk, sizeof chunk)) > 0;) {
      got.append(chunk, static_cast<std::size_t>(n));
    }
    return got;
  }

  void receive_all(destination& dest) const {
    for (std::size_t at = 0; at < received_file.size(); at += 4096) {
      dest.write(std::string_view(received_file).substr(at, 4096));
    }
  }

  int reader_ = -1;
  fd_stream file_;
};

// A reader that takes nothing while the line is claimed holds nothing up; the rest goes
// once the line is given back, and only then is the outcome final.
TEST_P(StreamedFile, KeepsWhatTheReaderDoesNotTakeUntilTheLineIsGivenBack) {
  streamed_file dest("-", file_);
  outcome_hold final;
  receive_all(dest);
  dest.store(final);
  EXPECT_FALSE(final.holding()) << "final before the reader took the file";
  std::string got;
  std::thread reader([&] { got = read_all(); });
  dest.write_rest(final);
  reader.join();
  EXPECT_TRUE(final.holding());
  EXPECT_FALSE(file_.is_open());
  EXPECT_EQ(got.size(), received_file.size());
  EXPECT_TRUE(got == received_file);
}

// A file that the reader takes at once is final at the store.
TEST_P(StreamedFile, TakenWholeIsFinalAtTheStore) {
  streamed_file dest("-", file_);
  outcome_hold final;
  dest.write("short");
  dest.store(final);
  EXPECT_TRUE(final.holding());
  dest.write_rest(final);
  EXPECT_EQ(read_all(), "short");
}

// A reader that has gone fails the store, once the whole file has come, counting it all.
TEST_P(StreamedFile, ReaderGoneFailsTheStore) {
  close(reader_);
  reader_ = -1;
  streamed_file dest("-", file_);
  outcome_hold final;
  receive_all(dest);
  const auto failed = failure_of([&] { dest.store(final); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, exit_status::store);
  EXPECT_EQ(failed->reason, "Broken pipe after 300000 bytes of the file");
  EXPECT_FALSE(final.holding());
}

// A reader that goes after the line is given back fails the rest's write the same way.
TEST_P(StreamedFile, ReaderGoneAfterTheLineFailsTheRest) {
  streamed_file dest("-", file_);
  outcome_hold final;
  receive_all(dest);
  dest.store(final);
  close(reader_);
  reader_ = -1;
  const auto failed = failure_of([&] { dest.write_rest(final); });
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, exit_status::store);
  EXPECT_EQ(failed->reason, "Broken pipe after 300000 bytes of the file");
  EXPECT_FALSE(final.holding());
}

INSTANTIATE_TEST_SUITE_P(StreamedFile, StreamedFile,
                         ::testing::ValuesIn(std::vector<stream_kind>{{"Pipe", false},
                                                                      {"Socket", true}}),
                         test::case_name());

}  // namespace
}  // namespace vantrel
