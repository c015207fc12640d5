#ifndef VANTREL_LINK_SEND_H
#define VANTREL_LINK_SEND_H

#include <string>
#include <string_view>

#include "link/console.h"
#include "link/exchange.h"
#include "link/signal_hold.h"
#include "link/transfer_options.h"

namespace vantrel {

// Sends the local file SOURCE ("-": standard input) to the Portfolio as DESTINATION. With
// OPTIONS.text, the host's text goes with DOS line ends. FINAL holds the signals back once the
// last block has left; the caller keeps it until the run has ended.
void send_branch(const std::string& source, const std::string& destination,
                 const transfer_options& options, console& display, outcome_hold& final);

// Reads local_file, open for reading, whole and hands it to the Portfolio as NAME, with its
// progress on DISPLAY. From the request on, an interruption tells that the Portfolio may
// need a restart.
void send_file(std::string name, console& display, outcome_hold& final);

// The same exchange on LINE, with FILE, whole, as the bytes to send. Sends no more than the
// protocol's size can say: FILE has been checked against it.
void send_file(const serial_line& line, const std::string& name, std::string_view file,
               console& display, outcome_hold& final);

}  // namespace vantrel

#endif
