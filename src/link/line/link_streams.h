#ifndef VANTREL_LINK_LINE_LINK_STREAMS_H
#define VANTREL_LINK_LINE_LINK_STREAMS_H

#include <chrono>
#include <cstdint>
#include <string>

#include "link/stream/channel_stream.h"

namespace vantrel {

// The read side of the serial link, on its port.
class link_reader : public in_stream {
 public:
  // Marks where the Portfolio's answer begins.
  void answer_begins() { answer_start_ = received(); }
  bool answer_empty() const { return received() == answer_start_; }

 private:
  std::uint64_t answer_start_ = 0;
};

// The write side of the serial link, on its port.
using link_writer = out_stream;

// The reason of output that the port took but the line never sent, for TIMEOUT.
std::string held_output(std::chrono::milliseconds timeout);

}  // namespace vantrel

#endif
