#ifndef VANTREL_LINK_CONSOLE_H
#define VANTREL_LINK_CONSOLE_H

#include <chrono>
#include <cstddef>
#include <iostream>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace vantrel {

struct console_options {
  // No banner, announcement, marks or summary; failures still print their message.
  bool quiet = false;
  // A status line on a terminal and a summary, instead of the "+" marks.
  bool progress = false;
};

// What a run shows besides its failures: the banner and the announcement on standard output
// (on standard error when standard output carries the fetched file), and the transfer's
// progress on standard error: a "+" for each block, or with the progress option a status
// line redrawn a few times a second on a terminal and a summary at the end.
class console {
 public:
  using clock = std::chrono::steady_clock;

  explicit console(console_options options);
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

  // The transfer starts: TOTAL bytes when they are known (a send).
  void begin(std::optional<std::size_t> total);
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

 private:
  void draw(std::size_t done);
  std::string summary(std::size_t done) const;

  console_options options_;
  std::ostream* text_;
  bool status_line_ = false;  // progress on a terminal
  bool progress_off_ = false;
  std::optional<std::size_t> total_;
  clock::time_point start_{};
  clock::time_point drawn_{};
};

// True between the first progress output of a line and its end. Safe to call from a signal
// handler, which then ends the line.
bool progress_line_open();

}  // namespace vantrel

#endif
