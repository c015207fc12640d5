// In-process tests of the console's kept text: with standard error a pipe that nobody reads,
// nothing waits while it keeps, and what was kept comes out whole and in order.
#include "link/console/kept_text.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <syscall.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace vantrel {
namespace {

// Standard error is the write end of a pipe, filled up, while this lives.
class KeptTextOnAFullPipe : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    read_end_ = fds[0];
    saved_ = dup(STDERR_FILENO);
    ASSERT_GE(saved_, 0);
    ASSERT_EQ(dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
    close(fds[1]);
    // Filled through a description of its own, so that standard error's stays blocking.
    const int filler = open("/proc/self/fd/2", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(filler, 0);
    const std::string chunk(4096, '.');
    for (ssize_t n; (n = write(filler, chunk.data(), chunk.size())) > 0;) filled_ += n;
    close(filler);
    ASSERT_GT(filled_, 0);
  }
  void TearDown() override {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(read_end_);
  }
  // Everything in the pipe now, without waiting; the filler is dropped from its front.
  std::string take() {
    std::string all;
    const int flags = fcntl(read_end_, F_GETFL);
    fcntl(read_end_, F_SETFL, flags | O_NONBLOCK);
    char chunk[4096];
    for (ssize_t n; (n = read(read_end_, chunk, sizeof chunk)) > 0;) all.append(chunk, n);
    fcntl(read_end_, F_SETFL, flags);
    const std::size_t filler = std::min(all.find_first_not_of('.'), all.size());
    filled_ -= static_cast<ssize_t>(filler);
    return all.substr(filler);
  }
  // Reads the pipe in a thread until it has COUNT bytes after the filler.
  std::thread reader(std::string& into, std::size_t count) {
    return std::thread([this, &into, count] {
      char chunk[4096];
      std::string all;
      while (all.size() < static_cast<std::size_t>(filled_) + count) {
        const ssize_t n = read(read_end_, chunk, sizeof chunk);
        if (n <= 0) break;
        all.append(chunk, static_cast<std::size_t>(n));
      }
      into = all.substr(static_cast<std::size_t>(filled_));
    });
  }

  int read_end_ = -1;
  int saved_ = -1;
  ssize_t filled_ = 0;
};

TEST_F(KeptTextOnAFullPipe, KeepsWhatThePipeCannotTakeAndWritesItWhenItStops) {
  kept_text text;
  text.start_keeping();
  // None of these waits: the pipe is full.
  EXPECT_FALSE(text.takes_now(STDERR_FILENO));
  EXPECT_TRUE(text.write(STDERR_FILENO, "one "));
  std::cerr << "two " << std::flush;
  std::cerr << '+';
  EXPECT_FALSE(text.takes_now(STDERR_FILENO));
  std::string shown;
  std::thread read_all = reader(shown, 9);
  text.stop_keeping();
  read_all.join();
  EXPECT_EQ(shown, "one two +");
}

TEST_F(KeptTextOnAFullPipe, KeptTextGoesFirstOnceThereIsRoom) {
  kept_text text;
  text.start_keeping();
  text.write(STDERR_FILENO, "first ");
  EXPECT_EQ(take(), "");
  // Room again: the kept text goes before the new.
  text.write(STDERR_FILENO, "second");
  EXPECT_EQ(take(), "first second");
  EXPECT_TRUE(text.takes_now(STDERR_FILENO));
  text.stop_keeping();
  EXPECT_EQ(take(), "");
}

TEST_F(KeptTextOnAFullPipe, SignalHandlerWritesWhatIsKept) {
  kept_text text;
  text.start_keeping();
  text.write(STDERR_FILENO, "kept");
  std::string shown;
  std::thread read_all = reader(shown, 4);
  text.write_kept_from_signal();
  read_all.join();
  EXPECT_EQ(shown, "kept");
  // A handler ends the process; here the keeping goes on, and its end writes the text again.
  text.stop_keeping();
  EXPECT_EQ(take(), "kept");
}

// Runs BODY in a child process with SIGTERM held back, as once a run's outcome is final, and
// "kept" kept for the full pipe; the child's exit status, or -1 when it has not ended within
// 30 s (it is killed then).
int in_child_keeping_kept(const std::function<int(kept_text&)>& body) {
  const pid_t child = fork();
  if (child < 0) return -2;
  if (child == 0) {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, nullptr);
    kept_text text;
    text.start_keeping();
    text.write(STDERR_FILENO, "kept");
    _exit(body(text));
  }
  const int process = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  pollfd ended{process, POLLIN, 0};
  const bool in_time = process >= 0 && poll(&ended, 1, 30'000) == 1;
  if (process >= 0) close(process);
  if (!in_time) kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  if (!in_time) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Keeping that stops into a file that takes nothing must still end when a held-back signal
// comes, its kept text dropped, the signal left pending.
TEST_F(KeptTextOnAFullPipe, StopIntoAFullFileEndsWhenAHeldSignalComes) {
  const int status = in_child_keeping_kept([](kept_text& text) {
    kill(getpid(), SIGTERM);
    text.stop_keeping();
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGTERM) == 1 ? 0 : 3;
  });
  EXPECT_NE(status, -1) << "the end of keeping waited on for the full file";
  EXPECT_EQ(status, 0) << "the signal is no longer held";
  EXPECT_EQ(take(), "");
}

// A held-back signal ends only a wait: kept text that the file has room for goes out first.
TEST_F(KeptTextOnAFullPipe, StopWithAHeldSignalStillWritesWhatGoesAtOnce) {
  const int status = in_child_keeping_kept([this](kept_text& text) {
    take();  // room again
    kill(getpid(), SIGTERM);
    text.stop_keeping();
    return take() == "kept" ? 0 : 3;
  });
  EXPECT_EQ(status, 0) << "the kept text was dropped";
}

TEST(KeptText, WritesAtOnceWhenNotKeeping) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  kept_text text;
  EXPECT_TRUE(text.write(STDERR_FILENO, "now"));
  // Nothing is kept for a signal to write.
  text.write_kept_from_signal();
  dup2(saved, STDERR_FILENO);
  close(saved);
  char got[8] = {};
  EXPECT_EQ(read(fds[0], got, sizeof got), 3);
  EXPECT_STREQ(got, "now");
  close(fds[0]);
}

// A file for standard error and where its text comes out: the writing end and the reading end.
struct ends {
  int write_end = -1;
  int read_end = -1;
};

struct kind_case {
  std::string name;
  std::function<bool(ends&)> make;
};

bool a_pipe(ends& e) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  e = {fds[1], fds[0]};
  return true;
}

// A pseudo-terminal in raw mode, written at its terminal's side or at its master's.
bool a_pseudo_terminal(ends& e, bool write_the_master) {
  int master = -1;
  int terminal = -1;
  if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return false;
  termios raw{};
  tcgetattr(terminal, &raw);
  cfmakeraw(&raw);
  tcsetattr(terminal, TCSANOW, &raw);
  e = write_the_master ? ends{master, terminal} : ends{terminal, master};
  return true;
}

class StandardErrorOfAKind : public ::testing::TestWithParam<kind_case> {};

// What is written while it keeps reaches the file that standard error is, whatever it is.
TEST_P(StandardErrorOfAKind, GetsTheTextWrittenWhileKept) {
  ends e;
  ASSERT_TRUE(GetParam().make(e));
  const int saved = dup(STDERR_FILENO);
  ASSERT_EQ(dup2(e.write_end, STDERR_FILENO), STDERR_FILENO);
  {
    kept_text text;
    text.start_keeping();
    EXPECT_TRUE(text.write(STDERR_FILENO, "kept"));
    text.stop_keeping();
  }
  dup2(saved, STDERR_FILENO);
  close(saved);
  fcntl(e.read_end, F_SETFL, fcntl(e.read_end, F_GETFL) | O_NONBLOCK);
  char got[16] = {};
  const ssize_t n = read(e.read_end, got, sizeof got - 1);
  EXPECT_EQ(std::string(got, n > 0 ? static_cast<std::size_t>(n) : 0), "kept");
  close(e.write_end);
  close(e.read_end);
}

INSTANTIATE_TEST_SUITE_P(KeptText, StandardErrorOfAKind,
                         ::testing::ValuesIn(std::vector<kind_case>{
                             {"Pipe", a_pipe},
                             {"Terminal", [](ends& e) { return a_pseudo_terminal(e, false); }},
                             {"PseudoTerminalMaster",
                              [](ends& e) { return a_pseudo_terminal(e, true); }},
                         }),
                         [](const auto& test) { return test.param.name; });

}  // namespace
}  // namespace vantrel
