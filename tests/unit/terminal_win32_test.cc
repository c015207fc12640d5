// In-process tests of what the console asks of standard error on Windows: a console is a
// terminal with its window's columns, whose change the resize watch sees; a pipe or a file is
// none.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "link/console/terminal.h"

namespace vantrel {
namespace {

// Standard error's handle set to HANDLE while it lives, then put back.
class standard_error_as {
 public:
  explicit standard_error_as(HANDLE handle) : saved_(GetStdHandle(STD_ERROR_HANDLE)) {
    SetStdHandle(STD_ERROR_HANDLE, handle);
  }
  ~standard_error_as() { SetStdHandle(STD_ERROR_HANDLE, saved_); }
  standard_error_as(const standard_error_as&) = delete;
  standard_error_as& operator=(const standard_error_as&) = delete;

 private:
  HANDLE saved_;
};

class handle {
 public:
  explicit handle(HANDLE h) : h_(h) {}
  ~handle() {
    if (h_ != INVALID_HANDLE_VALUE && h_ != nullptr) CloseHandle(h_);
  }
  handle(const handle&) = delete;
  handle& operator=(const handle&) = delete;
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

// The process's console's screen buffer, a console made for it where it has none; none where
// the system gives none.
std::optional<HANDLE> console_output() {
  AllocConsole();
  const HANDLE out =
      CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, 0, nullptr);
  if (out == INVALID_HANDLE_VALUE) return std::nullopt;
  return out;
}

// Sets the console's window to COLUMNS columns (its buffer as wide).
bool set_columns(HANDLE out, SHORT columns) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(out, &info)) return false;
  const SHORT rows = static_cast<SHORT>(info.srWindow.Bottom - info.srWindow.Top + 1);
  const SMALL_RECT narrow{0, 0, 0, static_cast<SHORT>(rows - 1)};
  // The window must fit the buffer at every step: narrowed first, then the buffer, then it.
  SetConsoleWindowInfo(out, TRUE, &narrow);
  if (!SetConsoleScreenBufferSize(out, COORD{columns, info.dwSize.Y})) return false;
  const SMALL_RECT window{0, 0, static_cast<SHORT>(columns - 1), static_cast<SHORT>(rows - 1)};
  return SetConsoleWindowInfo(out, TRUE, &window) != 0;
}

TEST(TerminalWin32, IsNoneOnAPipe) {
  HANDLE read_end = nullptr, write_end = nullptr;
  ASSERT_TRUE(CreatePipe(&read_end, &write_end, nullptr, 0));
  const handle reader(read_end), writer(write_end);
  const standard_error_as error(write_end);
  EXPECT_FALSE(standard_error_is_terminal());
  EXPECT_EQ(standard_error_columns(), 0u);
  resize_watch watch;
  EXPECT_FALSE(watch.resized());
}

TEST(TerminalWin32, IsNoneOnTheNullDevice) {
  const handle null(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, 0, nullptr));
  ASSERT_NE(null.get(), INVALID_HANDLE_VALUE);
  const standard_error_as error(null.get());
  EXPECT_FALSE(standard_error_is_terminal());
  EXPECT_EQ(standard_error_columns(), 0u);
}

TEST(TerminalWin32, IsAConsoleWithItsWindowsColumnsAndSeesThemChange) {
  const std::optional<HANDLE> out = console_output();
  if (!out)
    GTEST_SKIP() << "no console here (Wine without a display makes none): the Wine tests run this "
                    "case on a pseudo-terminal";
  const handle console(*out);
  if (!set_columns(console.get(), 97)) GTEST_SKIP() << "the console's size cannot be set here";
  const standard_error_as error(console.get());
  EXPECT_TRUE(standard_error_is_terminal());
  EXPECT_EQ(standard_error_columns(), 97u);
  resize_watch watch;
  EXPECT_FALSE(watch.resized());
  ASSERT_TRUE(set_columns(console.get(), 61));
  EXPECT_TRUE(watch.resized());
  EXPECT_EQ(standard_error_columns(), 61u);
  EXPECT_FALSE(watch.resized());
}

}  // namespace
}  // namespace vantrel
