#ifndef VANTREL_LINK_LINK_H
#define VANTREL_LINK_LINK_H

#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "link/fd_stream.h"
#include "link/interrupt.h"
#include "link/line_settings.h"
#include "link/port_lock.h"

namespace vantrel {

// The read side of the serial link. It also holds the lock on the device and the line's
// saved settings, which go back when it closes.
class link_reader : public in_stream {
 public:
  ~link_reader() override;
  void close() override;
  line_settings& line() { return line_; }
  // Marks where the Portfolio's answer begins.
  void answer_begins() { answer_start_ = received(); }
  bool answer_empty() const { return received() == answer_start_; }
  // True once a close had to drop output that the line never sent.
  bool output_dropped() const { return output_dropped_; }

 private:
  line_settings line_;
  bool output_dropped_ = false;
  std::uint64_t answer_start_ = 0;
};

// The write side of the serial link.
using link_writer = out_stream;

struct link_options {
  // How long to wait for the Portfolio, or for the line to take output; zero: for ever.
  std::chrono::seconds timeout{30};
  // The line's speed during the transfer; none keeps the port's own.
  std::optional<speed_t> speed;
  // The file is DOS text: CR LF on the Portfolio, LF on the host, converted on the way.
  bool text = false;
  // Warnings of the port go to standard error; off when it carries the fetched file.
  bool warnings = true;
};

// How long the line must stay quiet before a request when the Portfolio was heard still
// sending an earlier transfer: longer than the pauses it makes between the blocks of one.
inline constexpr std::chrono::milliseconds old_transfer_quiet{500};

// Opens link_in and link_out on DEVICE, locks it (LOCK holds its UUCP lock file) and sets the
// line up, registering the line with CLEANUP. Throws a failure when any of it fails, with a
// hint where one helps: the group of a port the user may not open, the list of ports for one
// that does not exist, the holder of one in use.
void open_link(const std::string& device, const link_options& options, interrupt_cleanup& cleanup,
               uucp_lock& lock);
// Closes link_out, then link_in, which puts the line back as it was. Throws a failure when
// output had to be dropped on the way.
void close_link();

// The link for one run: opened by the constructor as open_link() does, and closed at the end
// of its scope however the run ends, so that the line is back as it was before the run's
// registry of clean-ups goes. close() closes it as close_link() does.
class link_session {
 public:
  link_session(const std::string& device, const link_options& options, interrupt_cleanup& cleanup);
  ~link_session();
  link_session(const link_session&) = delete;
  link_session& operator=(const link_session&) = delete;
  void close();

 private:
  uucp_lock lock_;
};

// Drops what is waiting on the line and waits until the Portfolio has stopped sending, so
// that the answer to the next request is the first thing read. Throws a failure when the
// line does not fall quiet in time.
void settle_line();

// Waits, within the time-out, until everything handed to the line has left it. Throws a
// failure when it has not; DONE says how far the transfer got.
void wait_until_sent(std::string_view done);

// True when A and B are one file: the same device, or the same inode. A local file that is
// the line itself is refused.
bool same_file(const struct stat& a, const struct stat& b);

// Throws the failure of a line that failed during an exchange. DONE says how far the
// transfer got.
[[noreturn]] void link_failed(std::string_view done);

}  // namespace vantrel

#endif
