#ifndef VANTREL_LINK_CONSOLE_KEPT_TEXT_H
#define VANTREL_LINK_CONSOLE_KEPT_TEXT_H

#include <deque>
#include <ostream>
#include <string>
#include <string_view>

namespace vantrel {

class kept_text;
class held_signal_watch;

// The console's two streams, as kept text names them: standard output and standard error.
inline constexpr int console_output = 1;
inline constexpr int console_error = 2;

// A stream buffer that hands what it is given to a kept_text for one descriptor, whole at
// each flush: a stream with unitbuf writes once for each output, as an unbuffered one does.
class kept_text_buffer : public std::streambuf {
 public:
  kept_text_buffer(kept_text& text, int fd) : text_(text), fd_(fd) {}

 protected:
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 public:
  int fd() const { return fd_; }
  const std::string& pending() const { return pending_; }
  void drop() { pending_.clear(); }

 private:
  kept_text& text_;
  int fd_;
  std::string pending_;
};

// The console's text while the line is claimed, when no write may wait. While it keeps, text
// for standard output or error goes out only as far as its file takes it at once, and only
// while the run may write to its terminal (not in the background of one with TOSTOP); the
// rest is kept in order, and what comes after it is kept behind it. Once it stops keeping,
// what was kept is written, waiting as long as that takes. While it keeps, std::cout and
// std::cerr write through it. A regular file takes its text as it comes.
class kept_text {
 public:
  kept_text() = default;
  ~kept_text() { stop_keeping(); }
  kept_text(const kept_text&) = delete;
  kept_text& operator=(const kept_text&) = delete;

  void start_keeping();
  void stop_keeping();
  bool keeping() const { return keeping_; }
  // Writes TEXT on FD now, or keeps what does not go. False when FD failed: the text that
  // failed is dropped.
  bool write(int fd, std::string_view text);
  // True when text for FD would go out now, at least in part: nothing is kept before it once
  // what can go has gone, the run may write, and FD polls writable.
  bool takes_now(int fd);

  // Writes what is kept, waiting for it; safe in a signal handler, which may come at any
  // time, keeping or not. While it keeps, a signal calls it through interrupt's record.
  void write_kept_from_signal() const;

 private:
  struct piece {
    int fd;
    std::string text;
  };
  // How one standard descriptor is written while it keeps.
  struct route {
    bool known = false;
    bool regular = false;   // a regular file: it takes all at once
    bool terminal = false;  // a terminal, where a write may stop a background run
    int nonblocking = -1;   // a file description of its own on the same file; -1: none
  };

  // STREAM's buffer swapped for BUFFER, its state kept: the swap alone would clear it.
  static std::streambuf* swap_buffer(std::ostream& stream, std::streambuf* buffer);
  // write_kept_from_signal() of the kept_text at TEXT, as the signal's record calls it.
  static void write_kept_at_signal(const void* text);
  route& route_of(int fd);
  // Writes all of TEXT on FD, waiting for room; while SIGNALS are held back, the wait ends
  // when one comes: false then, the rest not written.
  bool write_waiting(int fd, std::string_view text, const held_signal_watch& signals);
  // Writes as much of TEXT on FD as goes without waiting: the count, or -1 on a failure.
  long write_some(int fd, std::string_view text);
  // Writes the kept pieces in order while they go whole; false when some stay kept.
  bool drain();
  void keep(int fd, std::string_view text);

  bool keeping_ = false;
  std::deque<piece> kept_;
  route routes_[3];
  kept_text_buffer out_{*this, console_output};
  kept_text_buffer err_{*this, console_error};
  std::streambuf* old_out_ = nullptr;
  std::streambuf* old_err_ = nullptr;
};

}  // namespace vantrel

#endif
