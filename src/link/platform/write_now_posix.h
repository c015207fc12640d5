#ifndef VANTREL_LINK_PLATFORM_WRITE_NOW_POSIX_H
#define VANTREL_LINK_PLATFORM_WRITE_NOW_POSIX_H

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <system_error>

namespace vantrel {

// How a descriptor is written without waiting.
enum class write_way {
  direct,  // as it is: a non-blocking description of its own, or a regular file
  socket,  // a socket, by a send that does not wait
  // A blocking description shared with others that polled writable just now: a piece that a
  // pipe takes at once.
  piece,
  // The same, once a poll that does not wait finds it writable.
  polled,
};

// What a write that does not wait did: COUNT bytes went (0: the descriptor takes none now),
// or it failed with the system's ERROR.
struct written {
  std::size_t count = 0;
  std::error_code error;
};

// Writes some of DATA to FD as WAY says, without waiting; a write that a handled signal
// interrupts is made again. Safe in a signal handler.
written write_now(int fd, write_way way, const char* data, std::size_t size);

// Writes as much of DATA to FD as it takes now, in as many writes as that takes: the count,
// or the error of the write that failed. Safe in a signal handler.
written write_what_goes(int fd, write_way way, const char* data, std::size_t size);

// Writes all of DATA to FD, waiting as its description makes a write wait, as long as that
// takes; false when FD failed. Safe in a signal handler.
bool write_blocking(int fd, const char* data, std::size_t size);

// True when one of SIGNALS, held back, is pending. Safe in a signal handler.
bool signal_pending(std::span<const int> signals);

// What ends a wait for a descriptor to take more, besides room.
struct wait_ends {
  // The wait's bound; none: it has none.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // One of these signals pending (they are held back) ends it; empty: none does.
  std::span<const int> signals;
  // A descriptor that turns readable when one of SIGNALS comes; -1: the wait wakes every
  // 50 ms to ask.
  int signal_fd = -1;
};

// What one step of a wait for a descriptor to take more found.
enum class room {
  some,       // it polls writable
  failed,     // it failed, or hung up with no room, or the wait itself failed
  none_yet,   // no room yet: the step ended, or a handled signal cut it short
  timed_out,  // the deadline passed
  signalled,  // one of the signals is pending
};

// One step of a wait for FD to take more, ended as ENDS say: a signal pending before the
// deadline. Safe in a signal handler.
room wait_for_room(int fd, const wait_ends& ends);

// Writes SIZE bytes to FD by WRITE (WRITE(DONE) writes what a descriptor takes now, from
// the offset DONE on, as write_now does), waiting for room whenever it takes none, as long
// as TIMEOUT (0: for ever) has not passed since the last write that took some and none of
// SIGNALS is pending. No error when all went; else the failed write's, EINTR for a signal,
// ETIME for the time-out. Safe in a signal handler with a WRITE that is.
template <typename Write>
std::error_code write_within(int fd, std::size_t size, std::chrono::milliseconds timeout,
                             std::span<const int> signals, Write&& write) {
  const auto bound = [timeout]() -> std::optional<std::chrono::steady_clock::time_point> {
    if (timeout.count() == 0) return std::nullopt;
    return std::chrono::steady_clock::now() + timeout;
  };
  wait_ends ends{.deadline = bound(), .signals = signals};
  for (std::size_t done = 0; done < size;) {
    const written went = write(done);
    if (went.error) return went.error;
    if (went.count > 0) {
      done += went.count;
      ends.deadline = bound();
      continue;
    }
    const room found = wait_for_room(fd, ends);
    if (found == room::signalled) return std::error_code(EINTR, std::system_category());
    if (found == room::timed_out) return std::error_code(ETIME, std::system_category());
  }
  return {};
}

}  // namespace vantrel

#endif
