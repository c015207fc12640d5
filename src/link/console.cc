#include "link/console.h"

#include <sys/ioctl.h>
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

// Set by SIGWINCH: the terminal's width is to be asked again.
volatile std::sig_atomic_t resized = 0;

void note_resize(int) { resized = 1; }

// How often a status line is redrawn, and how often a wait on the line wakes to see whether
// it is due: together never more than a quarter of a second apart.
constexpr std::chrono::milliseconds redraw_every{200};
constexpr std::chrono::milliseconds tick_every{50};

// The rate is taken over this last stretch of the transfer, and shown once the bytes have
// moved for the first of these times; the time left once they have moved for the second.
constexpr std::chrono::seconds rate_window{5};
constexpr std::chrono::milliseconds rate_shown_after{1500};
constexpr std::chrono::milliseconds rate_steady_after{3000};

// Columns of standard error's terminal; 0 when it does not say.
unsigned terminal_width() {
  winsize size{};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

// Minutes and seconds, as "1:08".
std::string clock_text(std::chrono::seconds time) {
  const auto seconds = time.count() % 60;
  return std::to_string(time.count() / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

}  // namespace

console::console(console_options options)
    : options_(options),
      text_(&std::cout),
      status_line_(options.progress && !options.quiet && isatty(STDERR_FILENO)) {
  if (!status_line_) return;
  struct sigaction resize {};
  resize.sa_handler = note_resize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  resize_handled_ = sigaction(SIGWINCH, &resize, &old_resize_) == 0;
  width_ = terminal_width();
}

console::~console() {
  if (resize_handled_) sigaction(SIGWINCH, &old_resize_, nullptr);
}

std::chrono::milliseconds console::tick_interval() { return tick_every; }

void console::say(std::string_view line) const {
  if (std::ostream* out = text()) *out << line << '\n' << std::flush;
}

void console::warn(std::string_view line) const {
  if (!progress_off_) std::cerr << "vantrel: warning: " << line << '\n' << std::flush;
}

void console::settling(std::chrono::milliseconds timeout) {
  timeout_ = timeout;
  start_ = clock::now();
  drawn_ = start_;
}

void console::begin(std::optional<std::size_t> total, std::chrono::milliseconds timeout) {
  still_sending_ = false;
  total_ = total;
  timeout_ = timeout;
  start_ = clock::now();
  drawn_ = start_;
}

void console::waiting(bool answered) {
  answered_ = answered_ || answered;
  if (!shows_bytes() || clock::now() - drawn_ < redraw_every) return;
  draw(done_);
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
  done_ = done;
  answered_ = true;
  if (!shows_bytes() || clock::now() - drawn_ < redraw_every) return;
  draw(done);
}

std::string console::status(std::size_t done, clock::time_point now) {
  using namespace std::chrono;
  const auto elapsed = duration_cast<seconds>(now - start_);
  if (!answered_) {
    std::string text = still_sending_ ? "waiting for the Portfolio to stop sending: "
                                      : "waiting for the Portfolio: ";
    text += std::to_string(elapsed.count()) + " s";
    if (timeout_.count() != 0) text += " of " + seconds_text(timeout_);
    return text;
  }
  // Bytes counted at once (a block handed to the driver) say little of the line's speed
  // until the transfer has gone on for a while: the rate waits for that.
  if (done > 0) {
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= rate_window) samples_.pop_front();
  }
  std::optional<double> rate;
  bool steady = false;
  if (samples_.size() >= 2) {
    const auto span = samples_.back().first - samples_.front().first;
    if (span >= rate_shown_after) {
      rate = static_cast<double>(samples_.back().second - samples_.front().second) /
             duration<double>(span).count();
      steady = span >= rate_steady_after && *rate >= 1;
    }
  }
  std::string text = std::to_string(done);
  if (total_) {
    text += " of " + byte_count(*total_) + " (" +
            std::to_string(*total_ ? done * 100 / *total_ : 100) + "%)";
  } else {
    text += done == 1 ? " byte" : " bytes";
  }
  if (rate) text += ", " + std::to_string(static_cast<std::size_t>(*rate)) + " B/s";
  text += ", " + clock_text(elapsed) + " elapsed";
  if (total_ && steady) {
    const auto left = static_cast<long long>(static_cast<double>(*total_ - done) / *rate + 0.5);
    text += ", " + clock_text(seconds(left)) + " left";
  }
  return text;
}

std::string console::fitted(std::string text) {
  if (resized) {
    resized = 0;
    width_ = terminal_width();
  }
  // The last column stays free: a terminal that wraps there would start a new line.
  if (width_ > 1 && text.size() >= width_) text.resize(width_ - 1);
  return text;
}

void console::draw(std::size_t done) {
  const auto now = clock::now();
  const std::string text = fitted(status(done, now));
  // A terminal that cannot take the text now (stopped, nobody reads it, or the run is in
  // its background) gets no drawing to keep: this one is skipped, and the next one says the
  // same and more.
  if (!held_.takes_now(STDERR_FILENO)) return;
  drawn_ = now;
  // Back to the line's start; the rest of the old text is erased. One write.
  line_open = 1;
  std::cerr << '\r' + text + "\x1b[K" << std::flush;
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
    std::cerr << '\r' << fitted(summary(done)) << "\x1b[K\n" << std::flush;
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
