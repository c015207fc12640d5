#ifndef VANTREL_LINK_CONSOLE_CONSOLE_H
#define VANTREL_LINK_CONSOLE_CONSOLE_H

#include <chrono>
#include <cstddef>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/console/console_options.h"
#include "link/console/kept_text.h"
#include "link/console/terminal.h"

namespace vantrel {

// What the status line tells while the run waits for the Portfolio's answer.
struct wait_status {
  std::chrono::seconds waited{};
  std::chrono::milliseconds timeout{};  // zero: none
  bool still_sending = false;           // the Portfolio is still sending an earlier transfer
};

// What the status line tells of a transfer under way.
struct transfer_status {
  std::size_t done = 0;
  std::optional<std::size_t> total;  // known for a send
  std::optional<std::size_t> rate;   // bytes a second, once it means something
  std::chrono::seconds elapsed{};
  std::optional<std::chrono::seconds> left;  // once the rate is steady
};

// The status line for a terminal of WIDTH columns (0: unknown, no limit), its last column
// left free: the whole text when it fits, else the fields that matter most, each whole, in
// the longest forms that fit. A transfer keeps its count first, then the time left, the time
// elapsed, the percentage and the rate; a wait says less of what it waits for before it
// drops the time-out. With no room for the count beside anything, the count alone, down to
// its bare number; with no room for that, nothing.
std::string status_text(const transfer_status& status, unsigned width);
std::string status_text(const wait_status& status, unsigned width);
// The summary of DONE bytes moved in ELAPSED, fitted the same way: the count, then the time,
// then the rate.
std::string summary_text(std::size_t done, std::chrono::duration<double> elapsed, unsigned width);

// What a run shows besides its failures: the banner and the announcement on standard output
// (on standard error when standard output carries the fetched file), and the transfer's
// progress on standard error: a "+" for each block, or with the progress option a status
// line redrawn a few times a second on a terminal and a summary at the end. The status line
// fits the terminal's width, asked again after each change of its size while the console
// lives.
class console {
 public:
  using clock = std::chrono::steady_clock;

  explicit console(console_options options);
  ~console();
  console(const console&) = delete;
  console& operator=(const console&) = delete;

  // Standard output carries the fetched file: the text goes to standard error instead.
  void data_on_standard_output() { text_ = &std::cerr; }
  // Standard error carries the fetched file: no progress is shown on it.
  void data_on_standard_error() { progress_off_ = true; }
  // Standard output carries the fetched file and standard error is the same open file:
  // nothing but a failure line may go there.
  void data_shared_with_standard_error() {
    text_ = nullptr;
    progress_off_ = true;
  }
  // Where the banner and the announcement go; null when the run is quiet.
  std::ostream* text() const { return options_.quiet ? nullptr : text_; }
  // Prints LINE and a newline there, flushed, so that it is out before the line is used.
  void say(std::string_view line) const;
  // Prints "vantrel: warning: " LINE on standard error, quiet or not, unless standard error
  // carries the fetched file. Not while a progress line is open.
  void warn(std::string_view line) const;

  // The line is settled before the request, for at most TIMEOUT (zero: for ever): the status
  // line tells how long the run has waited.
  void settling(std::chrono::milliseconds timeout);
  // Bytes of an earlier transfer were heard while settling: the Portfolio is still sending.
  void still_sending() { still_sending_ = true; }
  // The transfer starts: TOTAL bytes when they are known (a send); the line's answers are
  // awaited for TIMEOUT (zero: for ever).
  void begin(std::optional<std::size_t> total, std::chrono::milliseconds timeout = {});
  // A wait on the line goes on: the status line is redrawn when it is due. Until ANSWERED, it
  // tells how long the run has waited for the Portfolio.
  void waiting(bool answered);
  // How often a wait on the line calls waiting() while a status line is shown.
  static std::chrono::milliseconds tick_interval();
  // On a terminal, with neither a status line nor quiet: when the Portfolio has not answered
  // for a few seconds of a time-out longer than that, "vantrel: " TEXT is told once, on a
  // line of its own.
  void tell_long_wait(std::string text);
  // How often a wait on the line is to call waiting(): a few times a second for a status
  // line, at the delay of a long wait's word for that; zero when neither is shown.
  std::chrono::milliseconds wait_tick_every() const;
  // A block has gone or come whole; DONE bytes of the file so far.
  void block_done(std::size_t done);
  // Bytes of a block still coming; only a status line shows them.
  void bytes_done(std::size_t done);
  // True when the display shows bytes within a block, worth reading a block in parts for.
  bool shows_bytes() const { return status_line_ && !progress_off_; }
  // The transfer succeeded with DONE bytes: the progress line ends, with the summary.
  void finish(std::size_t done);
  // The run failed: a progress line already begun is ended, so that the message starts on
  // a line of its own.
  void abandon();

  // From start_keeping_text() to stop_keeping_text() the line is claimed, and no text waits
  // for its terminal: what standard output or error cannot take at once is kept, in order,
  // and written once keeping stops.
  void start_keeping_text() { kept_.start_keeping(); }
  void stop_keeping_text() { kept_.stop_keeping(); }

 private:
  void draw(std::size_t done);
  // The status line's text at NOW, with DONE noted for the rate.
  std::string status(std::size_t done, clock::time_point now);
  std::string summary(std::size_t done, unsigned columns) const;
  // The terminal's columns, asked again after a resize; 0 when unknown.
  unsigned width();
  // A line of marks or a status line is open on standard error, for a signal to end too; it
  // is closed.
  void line_opened();
  void line_closed();

  console_options options_;
  std::ostream* text_;
  bool status_line_ = false;  // progress on a terminal
  bool line_open_ = false;    // marks or a status line on standard error, not ended yet
  bool progress_off_ = false;
  std::optional<std::size_t> total_;
  clock::time_point start_{};
  clock::time_point drawn_{};
  std::chrono::milliseconds timeout_{};
  std::size_t done_ = 0;
  bool answered_ = false;
  bool still_sending_ = false;
  std::string long_wait_;  // the word for a long wait, until it is told or not needed
  // The bytes done at recent drawings, oldest first, for a rate over the last few seconds.
  std::deque<std::pair<clock::time_point, std::size_t>> samples_;
  unsigned width_ = 0;  // the terminal's columns; 0 when unknown
  kept_text kept_;
  // After the kept text, so that it ends first.
  std::optional<resize_watch> resize_;  // while a status line is shown
};

// The console's text kept while this lives: for as long as the line is claimed.
class console_text_kept {
 public:
  explicit console_text_kept(console& display) : display_(display) {
    display_.start_keeping_text();
  }
  ~console_text_kept() { display_.stop_keeping_text(); }
  console_text_kept(const console_text_kept&) = delete;
  console_text_kept& operator=(const console_text_kept&) = delete;

 private:
  console& display_;
};

}  // namespace vantrel

#endif
