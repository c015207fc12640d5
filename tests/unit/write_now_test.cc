// In-process tests of the writes that do not wait and the wait for room: a full pipe takes
// nothing and is waited for until the deadline or a held-back signal, a pipe with room takes
// what fits, a failed descriptor says so.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <string>
#include <system_error>

#include "link/platform/write_now_posix.h"

namespace vantrel {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// PendingSignal raises this same signal. Cases that pass the list without raising it show that a
// listed signal ends a wait only once it is pending.
constexpr int test_signals[] = {SIGUSR1};

// A pipe whose write end is non-blocking, or blocking as a shared description is.
class WriteNow : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    // Both ends start out blocking, since O_NONBLOCK is not asked for; a case that needs a
    // non-blocking write end sets it itself.
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    reader_ = fds[0];
    writer_ = fds[1];
  }
  void TearDown() override {
    // Cases that close the read end set it to -1, so that a number since reused is not closed
    // here.
    if (reader_ >= 0) close(reader_);
    close(writer_);
  }
  void set_nonblocking(bool on) {
    const int flags = fcntl(writer_, F_GETFL);
    ASSERT_EQ(fcntl(writer_, F_SETFL, on ? flags | O_NONBLOCK : flags & ~O_NONBLOCK), 0);
  }
  // Fills the pipe until it takes nothing more.
  void fill() {
    // Nothing reads the pipe, so on a blocking end the last write would hang. The end stays
    // non-blocking afterwards.
    set_nonblocking(true);
    const std::string chunk(4096, '.');
    while (write(writer_, chunk.data(), chunk.size()) > 0) {
    }
  }

  int reader_ = -1;
  int writer_ = -1;
};

TEST_F(WriteNow, FullPipeTakesNothingWithoutWaiting) {
  fill();
  const written went = write_now(writer_, write_way::direct, "x", 1);
  EXPECT_EQ(went.count, 0u);
  EXPECT_FALSE(went.error) << went.error.message();
}

TEST_F(WriteNow, PolledOnABlockingFullPipeDoesNotWait) {
  fill();
  // fill() left the end non-blocking. Back in blocking mode, a bare write would hang here, so the
  // polled way has to look for room first.
  set_nonblocking(false);
  const written went = write_now(writer_, write_way::polled, "x", 1);
  EXPECT_EQ(went.count, 0u);
  EXPECT_FALSE(went.error) << went.error.message();
}

TEST_F(WriteNow, PolledWritesAPieceThatFitsAtOnce) {
  // With a PIPE_BUF of 4096 this is 12288 bytes, which an empty Linux pipe of the default 65536
  // would hold. The count of 4096 thus comes from the limit on a piece, not from a lack of room.
  const std::string text(PIPE_BUF * 3, 'a');
  const written went = write_now(writer_, write_way::polled, text.data(), text.size());
  EXPECT_EQ(went.count, static_cast<std::size_t>(PIPE_BUF));
  EXPECT_FALSE(went.error);
}

// The caller polled it writable: the piece goes without a poll of its own.
TEST_F(WriteNow, PieceOnABlockingPipeIsWhatFitsAtOnce) {
  // The pipe is empty, so it would poll writable, which is what the caller of this way has to have
  // seen.
  const std::string text(PIPE_BUF * 3, 'a');
  const written went = write_now(writer_, write_way::piece, text.data(), text.size());
  EXPECT_EQ(went.count, static_cast<std::size_t>(PIPE_BUF));
  EXPECT_FALSE(went.error);
}

TEST_F(WriteNow, WhatGoesStopsWhereThePipeIsFull) {
  set_nonblocking(true);
  // 1 MiB is more than a default pipe holds, so the count must end between nothing and all; the
  // last check shows that it ended because the pipe was full.
  const std::string text(1 << 20, 'a');
  const written went = write_what_goes(writer_, write_way::direct, text.data(), text.size());
  EXPECT_FALSE(went.error);
  EXPECT_GT(went.count, 0u);
  EXPECT_LT(went.count, text.size());
  EXPECT_EQ(write_now(writer_, write_way::direct, "x", 1).count, 0u);
}

TEST_F(WriteNow, ClosedDescriptorFails) {
  close(reader_);
  reader_ = -1;
  // A number that was just open and no longer is gives EBADF, while writer_ stays open for
  // TearDown.
  const int closed = dup(writer_);
  ASSERT_GE(closed, 0);
  close(closed);
  const written went = write_now(closed, write_way::direct, "x", 1);
  EXPECT_EQ(went.error, std::error_code(EBADF, std::system_category()));
  EXPECT_FALSE(write_blocking(closed, "x", 1));
}

TEST_F(WriteNow, RoomIsFoundAtOnce) {
  EXPECT_EQ(wait_for_room(writer_, {.deadline = clock_type::now() + 60s, .signals = {}}),
            room::some);
}

TEST_F(WriteNow, PipeWithoutReaderFails) {
  close(reader_);
  reader_ = -1;
  // Poll reports an error on a write end without a reader. That must not pass for room, although a
  // write would return at once.
  EXPECT_EQ(wait_for_room(writer_, {.deadline = {}, .signals = test_signals}), room::failed);
}

TEST_F(WriteNow, FullPipeIsWaitedForUntilTheDeadline) {
  fill();
  const auto start = clock_type::now();
  room found = room::none_yet;
  // A wait may come back with none_yet before its deadline, so the caller asks again. The deadline
  // is counted from start, not from each call, so repeats do not stretch the 200 ms.
  while (found == room::none_yet) {
    found = wait_for_room(writer_, {.deadline = start + 200ms, .signals = test_signals});
  }
  EXPECT_EQ(found, room::timed_out);
  EXPECT_GE(clock_type::now() - start, 200ms);
}

// SIGUSR1 held back and pending while this lives, then dropped.
class PendingSignal {
 public:
  PendingSignal() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGUSR1);
    // Blocked before it is raised: SIGUSR1's default action would end the test process. raise()
    // aims at the calling thread, so this thread's mask is enough.
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
    raise(SIGUSR1);
  }
  ~PendingSignal() {
    const timespec now{};
    // The zero time-out takes the pending signal without waiting. This has to come before the old
    // mask returns, or the signal would be delivered then.
    sigtimedwait(&set_, nullptr, &now);
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  PendingSignal(const PendingSignal&) = delete;
  PendingSignal& operator=(const PendingSignal&) = delete;

 private:
  sigset_t set_{};
  sigset_t old_{};
};

TEST_F(WriteNow, PendingSignalEndsTheWaitBeforeTheDeadline) {
  fill();
  EXPECT_FALSE(signal_pending(test_signals));
  const PendingSignal pending;
  EXPECT_TRUE(signal_pending(test_signals));
  // A pending signal that is not in the list does not count.
  EXPECT_FALSE(signal_pending({}));
  // Even past the deadline, the signal is told.
  EXPECT_EQ(wait_for_room(writer_, {.deadline = clock_type::now() - 1s, .signals = test_signals}),
            room::signalled);
}

TEST_F(WriteNow, WithinGivesUpAfterTheTimeOut) {
  fill();
  const auto start = clock_type::now();
  // Each try writes nothing and reports no error, so only the time-out can end this, told as
  // ETIME.
  const std::error_code error = write_within(writer_, 1, 200ms, test_signals, [this](std::size_t) {
    return write_now(writer_, write_way::direct, "x", 1);
  });
  EXPECT_EQ(error, std::error_code(ETIME, std::system_category()));
  EXPECT_GE(clock_type::now() - start, 200ms);
}

TEST_F(WriteNow, WithinEndsAtAPendingSignal) {
  fill();
  const PendingSignal pending;
  // Without a time-out only the signal ends it.
  const std::error_code error = write_within(writer_, 1, 0ms, test_signals, [this](std::size_t) {
    return write_now(writer_, write_way::direct, "x", 1);
  });
  // EINTR sets the end by a signal apart from the ETIME of a time-out.
  EXPECT_EQ(error, std::error_code(EINTR, std::system_category()));
}

TEST_F(WriteNow, WithinWritesAllInPieces) {
  // With a PIPE_BUF of 4096 this is 8197 bytes, written as 4096, 4096 and 5: three calls, each
  // starting at the count already done.
  const std::string text(PIPE_BUF * 2 + 5, 'b');
  std::size_t calls = 0;
  const std::error_code error =
      write_within(writer_, text.size(), 1s, test_signals, [&](std::size_t done) {
        ++calls;
        return write_now(writer_, write_way::polled, text.data() + done, text.size() - done);
      });
  EXPECT_FALSE(error);
  EXPECT_EQ(calls, 3u);
  std::string got(text.size(), '\0');
  // The whole text fits in the pipe, so one read gets it all.
  EXPECT_EQ(read(reader_, got.data(), got.size()), static_cast<ssize_t>(text.size()));
  EXPECT_EQ(got, text);
}

}  // namespace
}  // namespace vantrel
