#ifndef VANTREL_FUZZ_IN_PROCESS_LINE_H
#define VANTREL_FUZZ_IN_PROCESS_LINE_H

#include <cstddef>
#include <string>

#include "link/transfer/exchange.h"
#include "socket_line.h"

namespace vantrel::fuzz {

// The line of one exchange inside the process: the host's streams on one end of a socket
// pair, and on the other a thread as the Portfolio. It waits for the request (REQUEST_SIZE
// bytes), then sends ANSWER and hangs up, so that the host reads the end of input right after
// the answer and no run waits for its time-out; it takes whatever else the host sends until
// the host closes its end. The socket buffers hold more than either side sends, so neither
// side's writes wait on the other.
//
// The line's settings are those of a pseudo-terminal of the process's own, the same for every
// run: a socket has none, and a line without settings counts as a slow one, which must stay
// quiet for over 20 ms before each request. A pseudo-terminal's fast line takes 3 ms.
// The subordinate end of a pseudo-terminal that lives as long as the process, nobody reading
// at its other end.
int process_terminal();

class in_process_line {
 public:
  in_process_line(std::size_t request_size, std::string answer);
  in_process_line(const in_process_line&) = delete;
  in_process_line& operator=(const in_process_line&) = delete;

  serial_line line() { return wire_.line(); }
  // The host's end of the socket pair, the device that a destination must not be.
  int host_fd() const { return wire_.host_fd(); }
  // Closes the host's end and waits for the Portfolio; returns all that the host sent.
  const std::string& finish();

 private:
  std::string sent_;
  test::socket_line wire_;
};

}  // namespace vantrel::fuzz

#endif
