// In-process tests of the console's kept text on Windows: while it keeps, a disk file takes
// its text at once and a pipe none, kept in order until the line is given back or Ctrl-C
// writes it. The standard descriptors are pointed at a pipe or a file of the test's own.
// clang-format off
#include <windows.h>
// clang-format on
#include <fcntl.h>
#include <gtest/gtest.h>
#include <io.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>

#include "link/console/kept_text.h"
#include "link/signal/interrupt_win32.h"

namespace vantrel {
namespace {

// The C library's descriptor FD pointed at TO while it lives, then put back.
class redirected {
 public:
  redirected(int fd, int to) : fd_(fd), saved_(_dup(fd)) {
    std::fflush(stdout);
    std::fflush(stderr);
    if (saved_ < 0 || _dup2(to, fd) != 0)
      throw std::runtime_error("cannot point a descriptor elsewhere");
  }
  ~redirected() {
    std::fflush(stdout);
    std::fflush(stderr);
    _dup2(saved_, fd_);
    _close(saved_);
  }
  redirected(const redirected&) = delete;
  redirected& operator=(const redirected&) = delete;

 private:
  int fd_;
  int saved_;
};

// A pipe with room for every text of a case; the test reads what came.
class pipe_pair {
 public:
  pipe_pair() {
    if (_pipe(fds_, 1 << 16, _O_BINARY) != 0) throw std::runtime_error("no pipe");
  }
  ~pipe_pair() {
    _close(fds_[0]);
    _close(fds_[1]);
  }
  pipe_pair(const pipe_pair&) = delete;
  pipe_pair& operator=(const pipe_pair&) = delete;

  int writer() const { return fds_[1]; }
  // What waits in the pipe, taken out of it.
  std::string taken() {
    DWORD waiting = 0;
    if (!PeekNamedPipe(reinterpret_cast<HANDLE>(_get_osfhandle(fds_[0])), nullptr, 0, nullptr,
                       &waiting, nullptr)) {
      throw std::runtime_error("cannot look into the pipe");
    }
    std::string text(waiting, '\0');
    if (waiting > 0 && _read(fds_[0], text.data(), waiting) != static_cast<int>(waiting)) {
      throw std::runtime_error("cannot read the pipe");
    }
    return text;
  }

 private:
  int fds_[2] = {-1, -1};
};

// A disk file of the test's own, removed at its end.
class disk_file {
 public:
  disk_file() {
    wchar_t folder[MAX_PATH + 1];
    wchar_t name[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, folder) || !GetTempFileNameW(folder, L"vkt", 0, name)) {
      throw std::runtime_error("no temporary file");
    }
    path_ = name;
    fd_ = _wopen(name, _O_WRONLY | _O_TRUNC | _O_BINARY);
    if (fd_ < 0) throw std::runtime_error("cannot open the temporary file");
  }
  ~disk_file() {
    _close(fd_);
    std::error_code ignored;
    std::filesystem::remove(path_, ignored);
  }
  disk_file(const disk_file&) = delete;
  disk_file& operator=(const disk_file&) = delete;

  int fd() const { return fd_; }
  std::string text() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
};

TEST(KeptTextWin32, WritesADiskFilesTextAtOnceWhileItKeeps) {
  disk_file file;
  const redirected error(console_error, file.fd());
  kept_text text;
  text.start_keeping();
  EXPECT_TRUE(text.write(console_error, "one\n"));
  std::cerr << "two\n";
  EXPECT_EQ(file.text(), "one\ntwo\n");
  EXPECT_TRUE(text.takes_now(console_error));
  text.stop_keeping();
  EXPECT_EQ(file.text(), "one\ntwo\n");
}

TEST(KeptTextWin32, KeepsAPipesTextInOrderUntilItStopsKeeping) {
  pipe_pair pipe;
  const redirected error(console_error, pipe.writer());
  kept_text text;
  text.start_keeping();
  EXPECT_TRUE(text.write(console_error, "one "));
  std::cerr << "two ";
  EXPECT_TRUE(text.write(console_error, "three"));
  EXPECT_FALSE(text.takes_now(console_error));
  EXPECT_EQ(pipe.taken(), "");
  text.stop_keeping();
  EXPECT_EQ(pipe.taken(), "one two three");
  EXPECT_TRUE(text.write(console_error, "after"));
  EXPECT_EQ(pipe.taken(), "after");
}

TEST(KeptTextWin32, KeepsADiskFilesTextBehindTextKeptBeforeIt) {
  pipe_pair pipe;
  disk_file file;
  const redirected error(console_error, pipe.writer());
  const redirected output(console_output, file.fd());
  kept_text text;
  text.start_keeping();
  EXPECT_TRUE(text.write(console_error, "first"));
  EXPECT_TRUE(text.write(console_output, "second"));
  EXPECT_FALSE(text.takes_now(console_output));
  EXPECT_EQ(file.text(), "");
  text.stop_keeping();
  EXPECT_EQ(pipe.taken(), "first");
  EXPECT_EQ(file.text(), "second");
}

TEST(KeptTextWin32, IsRegisteredForCtrlCToWriteOnlyWhileItKeeps) {
  pipe_pair pipe;
  const redirected error(console_error, pipe.writer());
  {
    kept_text text;
    EXPECT_FALSE(interrupt::armed().kept_text);
    text.start_keeping();
    EXPECT_TRUE(interrupt::armed().kept_text);
    EXPECT_TRUE(text.write(console_error, "kept"));
    interrupt::write_last_words(SIGINT);
    EXPECT_EQ(pipe.taken(), "kept");
    text.stop_keeping();
    EXPECT_FALSE(interrupt::armed().kept_text);
    pipe.taken();
    text.start_keeping();
  }
  // Its end stops the keeping too.
  EXPECT_FALSE(interrupt::armed().kept_text);
}

TEST(KeptTextWin32, WritesAtOnceWhenItDoesNotKeep) {
  pipe_pair pipe;
  const redirected error(console_error, pipe.writer());
  kept_text text;
  EXPECT_TRUE(text.takes_now(console_error));
  EXPECT_TRUE(text.write(console_error, "now"));
  EXPECT_EQ(pipe.taken(), "now");
}

}  // namespace
}  // namespace vantrel
