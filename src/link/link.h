#ifndef VANTREL_LINK_LINK_H
#define VANTREL_LINK_LINK_H

#include <string>
#include <string_view>

#include "link/fd_stream.h"
#include "link/line_settings.h"

namespace vantrel {

// The read side of the serial link. It also holds the lock on the device and the line's
// saved settings, which go back when it closes.
class link_reader : public in_stream {
 public:
  ~link_reader();
  void close();
  line_settings& line() { return line_; }

 private:
  line_settings line_;
};

// The write side of the serial link.
using link_writer = out_stream;

// Opens link_in and link_out on DEVICE, locks it and sets the line up; ends the run with a
// message when any of it fails.
void open_link(const std::string& device);
// Closes link_out, then link_in, which puts the line back as it was.
void close_link();

// Ends the run after the line failed during an exchange. DONE says how far the transfer got.
[[noreturn]] void link_failed(std::string_view done);

}  // namespace vantrel

#endif
