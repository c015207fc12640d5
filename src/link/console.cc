#include "link/console.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "link/failure.h"
#include "link/signal_hold.h"

namespace vantrel {
namespace {

// Read by the signal handler, so that an interrupted line still ends with its newline.
volatile std::sig_atomic_t line_open = 0;

// How often a status line may be redrawn.
constexpr std::chrono::milliseconds redraw_every{250};

// Minutes and seconds, as "1:08".
std::string clock_text(std::chrono::seconds time) {
  const auto seconds = time.count() % 60;
  return std::to_string(time.count() / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

}  // namespace

console::console(console_options options)
    : options_(options),
      text_(&std::cout),
      status_line_(options.progress && !options.quiet && isatty(STDERR_FILENO)) {}

void console::say(std::string_view line) const {
  if (std::ostream* out = text()) *out << line << '\n' << std::flush;
}

void console::warn(std::string_view line) const {
  if (!progress_off_) std::cerr << "vantrel: warning: " << line << '\n' << std::flush;
}

void console::begin(std::optional<std::size_t> total) {
  total_ = total;
  start_ = clock::now();
  drawn_ = start_;
}

void console::block_done(std::size_t done) {
  if (options_.quiet || progress_off_) return;
  if (!options_.progress) {
    line_open = 1;
    std::cerr << '+';
    return;
  }
  bytes_done(done);
}

void console::bytes_done(std::size_t done) {
  if (!shows_bytes() || clock::now() - drawn_ < redraw_every) return;
  draw(done);
}

void console::draw(std::size_t done) {
  using namespace std::chrono;
  const auto now = clock::now();
  const double elapsed = duration<double>(now - start_).count();
  const auto rate = elapsed > 0 ? static_cast<std::size_t>(static_cast<double>(done) / elapsed) : 0;
  std::string status = std::to_string(done);
  if (total_) {
    status += " of " + byte_count(*total_) + " (" +
              std::to_string(*total_ ? done * 100 / *total_ : 100) + "%)";
  } else {
    status += done == 1 ? " byte" : " bytes";
  }
  status += ", " + std::to_string(rate) + " B/s, " +
            clock_text(duration_cast<seconds>(now - start_)) + " elapsed";
  if (total_ && rate > 0) {
    status += ", " + clock_text(seconds((*total_ - done) / rate)) + " left";
  }
  // A terminal that cannot take the text at once (stopped, or nobody reads it) never holds
  // up the line: this drawing is skipped, and the next one says the same and more.
  pollfd room{STDERR_FILENO, POLLOUT, 0};
  if (poll(&room, 1, 0) != 1 || (room.revents & POLLOUT) == 0) return;
  drawn_ = now;
  // Back to the line's start; the rest of the old text is erased. One write.
  line_open = 1;
  std::cerr << '\r' + status + "\x1b[K" << std::flush;
}

std::string console::summary(std::size_t done) const {
  const double elapsed = std::chrono::duration<double>(clock::now() - start_).count();
  std::ostringstream text;
  const auto rate = elapsed > 0 ? static_cast<std::size_t>(static_cast<double>(done) / elapsed) : 0;
  text << byte_count(done) << " in " << std::fixed << std::setprecision(1) << elapsed << " s ("
       << rate << " B/s)";
  return text.str();
}

void console::finish(std::size_t done) {
  if (options_.quiet || progress_off_) return;
  // The text and the mark that the line is closed go together: a signal handled in between
  // would end the line a second time.
  signals_held hold;
  if (!options_.progress) {
    std::cerr << '\n' << std::flush;
  } else if (status_line_) {
    std::cerr << '\r' << summary(done) << "\x1b[K\n" << std::flush;
  } else {
    std::cerr << summary(done) << '\n' << std::flush;
  }
  line_open = 0;
}

void console::abandon() {
  if (!line_open) return;
  signals_held hold;
  std::cerr << '\n' << std::flush;
  line_open = 0;
}

bool progress_line_open() { return line_open != 0; }

}  // namespace vantrel
