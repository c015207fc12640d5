#include "link/console/console.h"

#include <initializer_list>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "link/base/message.h"
#include "link/console/kept_text.h"
#include "link/console/terminal.h"
#include "link/signal/interrupt.h"
#include "link/signal/signal_hold.h"

namespace vantrel {
namespace {

// How often a status line is redrawn, and how often a wait on the line wakes to see whether
// it is due: together never more than a quarter of a second apart.
constexpr std::chrono::milliseconds redraw_every{200};
constexpr std::chrono::milliseconds tick_every{50};

// How long the Portfolio may keep the run waiting for its answer before a terminal is told
// of the wait, where no status line shows it: long for a transfer program that is running,
// well short of the usual time-out.
constexpr std::chrono::milliseconds long_wait_after{3000};

// The rate is taken over this last stretch of the transfer, and shown once the bytes have
// moved for the first of these times; the time left once they have moved for the second.
constexpr std::chrono::seconds rate_window{5};
constexpr std::chrono::milliseconds rate_shown_after{1500};
constexpr std::chrono::milliseconds rate_steady_after{3000};

// Minutes and seconds, as "1:08".
std::string clock_text(std::chrono::seconds time) {
  const auto seconds = time.count() % 60;
  return std::to_string(time.count() / 60) + (seconds < 10 ? ":0" : ":") + std::to_string(seconds);
}

// The first of TEXTS, longest first, that leaves the last of WIDTH columns free (any, when the
// width is unknown); empty when none does. A terminal that wraps at its last column would
// start a new line.
std::string first_fitting(const std::vector<std::string>& texts, unsigned width) {
  for (const auto& text : texts) {
    if (width == 0 || text.size() < width) return text;
  }
  return {};
}

// The forms of a count of bytes, longest first: "2304 of 6000 bytes", "2304/6000 B" beside
// other fields; alone also "2304/6000" and "2304". Of a count with no total: "2304 bytes",
// "2304 B"; alone also "2304".
struct count_forms {
  std::vector<std::string> beside;
  std::vector<std::string> alone;
};

count_forms forms_of(std::size_t done, std::optional<std::size_t> total) {
  const std::string number = std::to_string(done);
  if (!total) return {{byte_count(done), number + " B"}, {number}};
  const std::string of = number + "/" + std::to_string(*total);
  return {{number + " of " + byte_count(*total), of + " B"}, {of, number}};
}

}  // namespace

std::string status_text(const transfer_status& status, unsigned width) {
  // The fields besides the count, most important first, each with where it goes: the
  // percentage follows the count, the rate comes next, then the times.
  enum place { after_count, rate_place, elapsed_place, left_place };
  std::vector<std::pair<place, std::string>> fields;
  if (status.left) fields.emplace_back(left_place, ", " + clock_text(*status.left) + " left");
  fields.emplace_back(elapsed_place, ", " + clock_text(status.elapsed) + " elapsed");
  if (status.total) {
    const std::size_t share = *status.total ? status.done * 100 / *status.total : 100;
    fields.emplace_back(after_count, " (" + std::to_string(share) + "%)");
  }
  if (status.rate) fields.emplace_back(rate_place, ", " + std::to_string(*status.rate) + " B/s");

  const count_forms counts = forms_of(status.done, status.total);
  std::vector<std::string> texts;
  for (std::size_t kept = fields.size(); kept > 0; --kept) {
    std::string rest;
    for (place at : {after_count, rate_place, elapsed_place, left_place}) {
      for (std::size_t i = 0; i < kept; ++i) {
        if (fields[i].first == at) rest += fields[i].second;
      }
    }
    for (const auto& count : counts.beside) texts.push_back(count + rest);
  }
  texts.insert(texts.end(), counts.beside.begin(), counts.beside.end());
  texts.insert(texts.end(), counts.alone.begin(), counts.alone.end());
  return first_fitting(texts, width);
}

std::string status_text(const wait_status& status, unsigned width) {
  std::vector<std::string> labels;
  if (status.still_sending) {
    labels = {"waiting for the Portfolio to stop sending", "Portfolio still sending"};
  } else {
    labels = {"waiting for the Portfolio"};
  }
  labels.emplace_back("waiting");
  const std::string waited = std::to_string(status.waited.count()) + " s";
  const std::string time =
      status.timeout.count() != 0 ? waited + " of " + seconds_text(status.timeout) : waited;
  std::vector<std::string> texts;
  for (const auto& label : labels) texts.push_back(label + ": " + time);
  texts.push_back("waiting: " + waited);
  texts.emplace_back("waiting");
  return first_fitting(texts, width);
}

std::string summary_text(std::size_t done, std::chrono::duration<double> elapsed, unsigned width) {
  const double seconds = elapsed.count();
  const auto rate = seconds > 0 ? static_cast<std::size_t>(static_cast<double>(done) / seconds) : 0;
  std::ostringstream time;
  time << " in " << std::fixed << std::setprecision(1) << seconds << " s";
  const count_forms counts = forms_of(done, std::nullopt);
  std::vector<std::string> texts = {
      byte_count(done) + time.str() + " (" + std::to_string(rate) + " B/s)",
      byte_count(done) + time.str()};
  texts.insert(texts.end(), counts.beside.begin(), counts.beside.end());
  texts.insert(texts.end(), counts.alone.begin(), counts.alone.end());
  return first_fitting(texts, width);
}

console::console(console_options options)
    : options_(options),
      text_(&std::cout),
      status_line_(options.progress && !options.quiet && standard_error_is_terminal()) {
  if (!status_line_) return;
  resize_.emplace();
  width_ = standard_error_columns();
}

console::~console() = default;

std::chrono::milliseconds console::tick_interval() { return tick_every; }

void console::tell_long_wait(std::string text) {
  const bool told = !options_.quiet && !options_.progress && !progress_off_ &&
                    (timeout_.count() == 0 || timeout_ > long_wait_after) &&
                    standard_error_is_terminal();
  long_wait_ = told ? std::move(text) : std::string();
}

std::chrono::milliseconds console::wait_tick_every() const {
  if (shows_bytes()) return tick_every;
  return long_wait_.empty() ? std::chrono::milliseconds{0} : long_wait_after;
}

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
  if (answered_) long_wait_.clear();
  // Told when the terminal takes it now; else at a later tick, while it still holds.
  if (!long_wait_.empty() && clock::now() - start_ >= long_wait_after &&
      kept_.takes_now(console_error)) {
    std::cerr << "vantrel: " + long_wait_ + '\n' << std::flush;
    long_wait_.clear();
  }
  if (!shows_bytes() || clock::now() - drawn_ < redraw_every) return;
  draw(done_);
}

void console::block_done(std::size_t done) {
  if (options_.quiet || progress_off_) return;
  if (!options_.progress) {
    line_opened();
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
    return status_text(
        wait_status{.waited = elapsed, .timeout = timeout_, .still_sending = still_sending_},
        width());
  }
  // Bytes counted at once (a block handed to the driver) say little of the line's speed
  // until the transfer has gone on for a while: the rate waits for that.
  if (done > 0) {
    samples_.emplace_back(now, done);
    while (samples_.size() > 2 && now - samples_[1].first >= rate_window) samples_.pop_front();
  }
  transfer_status shown{.done = done, .total = total_, .rate = {}, .elapsed = elapsed, .left = {}};
  if (samples_.size() >= 2) {
    const auto span = samples_.back().first - samples_.front().first;
    if (span >= rate_shown_after) {
      const double rate = static_cast<double>(samples_.back().second - samples_.front().second) /
                          duration<double>(span).count();
      shown.rate = static_cast<std::size_t>(rate);
      if (total_ && span >= rate_steady_after && rate >= 1) {
        shown.left =
            seconds(static_cast<long long>(static_cast<double>(*total_ - done) / rate + 0.5));
      }
    }
  }
  return status_text(shown, width());
}

unsigned console::width() {
  if (resize_ && resize_->resized()) width_ = standard_error_columns();
  return width_;
}

void console::draw(std::size_t done) {
  const auto now = clock::now();
  const std::string text = status(done, now);
  // A terminal that cannot take the text now (stopped, nobody reads it, or the run is in
  // its background) gets no drawing to keep: this one is skipped, and the next one says the
  // same and more.
  if (!kept_.takes_now(console_error)) return;
  drawn_ = now;
  // Back to the line's start; the rest of the old text is erased. One write.
  line_opened();
  std::cerr << '\r' + text + "\x1b[K" << std::flush;
}

std::string console::summary(std::size_t done, unsigned columns) const {
  return summary_text(done, clock::now() - start_, columns);
}

void console::finish(std::size_t done) {
  if (options_.quiet || progress_off_) return;
  // The text and the mark that the line is closed go together: a signal handled in between
  // would end the line a second time.
  signals_held hold;
  if (!options_.progress) {
    std::cerr << '\n' << std::flush;
  } else if (status_line_) {
    std::cerr << '\r' << summary(done, width()) << "\x1b[K\n" << std::flush;
  } else {
    std::cerr << summary(done, 0) << '\n' << std::flush;
  }
  line_closed();
}

void console::abandon() {
  if (!line_open_) return;
  signals_held hold;
  std::cerr << '\n' << std::flush;
  line_closed();
}

void console::line_opened() {
  line_open_ = true;
  interrupt::on_signal_end_console_line();
}

void console::line_closed() {
  line_open_ = false;
  interrupt::forget_on_signal_end_console_line();
}

}  // namespace vantrel
