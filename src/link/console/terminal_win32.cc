// clang-format off
#include <windows.h>
// clang-format on

#include <memory>
#include <utility>

#include "link/console/terminal.h"

namespace vantrel {
namespace {

HANDLE standard_error() { return GetStdHandle(STD_ERROR_HANDLE); }

// The visible part of standard error's console, when it is one.
bool window_of(SMALL_RECT& window) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!GetConsoleScreenBufferInfo(standard_error(), &info)) return false;
  window = info.srWindow;
  return true;
}

bool same(const SMALL_RECT& a, const SMALL_RECT& b) {
  return a.Right - a.Left == b.Right - b.Left && a.Bottom - a.Top == b.Bottom - b.Top;
}

}  // namespace

// A console is the terminal here: a pipe, a file or the null device is none.
bool standard_error_is_terminal() {
  DWORD mode = 0;
  return GetConsoleMode(standard_error(), &mode) != 0;
}

// The window's columns, not the screen buffer's: a buffer wider than its window scrolls.
unsigned standard_error_columns() {
  SMALL_RECT window{};
  if (!window_of(window)) return 0;
  return static_cast<unsigned>(window.Right - window.Left + 1);
}

// A console sends no signal at a change of size: the watch asks for the window's size again
// and compares it with the last it saw.
struct resize_watch::before {
  SMALL_RECT window{};
};

resize_watch::resize_watch() {
  auto seen = std::make_unique<before>();
  if (window_of(seen->window)) before_ = std::move(seen);
}

resize_watch::~resize_watch() = default;

bool resize_watch::resized() {
  if (!before_) return false;
  SMALL_RECT window{};
  if (!window_of(window) || same(window, before_->window)) return false;
  before_->window = window;
  return true;
}

}  // namespace vantrel
