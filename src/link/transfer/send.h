#ifndef VANTREL_LINK_TRANSFER_SEND_H
#define VANTREL_LINK_TRANSFER_SEND_H

#include <optional>
#include <string>
#include <string_view>

#include "link/transfer/exchange.h"
#include "link/transfer/run_context.h"

namespace vantrel {

// The file to send when SOURCE ("-": standard input) is a pipe, a FIFO, a socket, a terminal
// or another device, read whole before the line is opened, waiting for its writer as long as
// it takes; the size limit is checked as it is read. Refuses SOURCE when it is the serial
// DEVICE itself, or too large. Nothing for another file, which is read once the line is
// open.
std::optional<std::string> read_piped_source(const std::string& source, const std::string& device);

// Sends the local file SOURCE ("-": standard input) to the Portfolio as DESTINATION: PIPED, or
// else the file read once the line is open. With RUN.options.text, the host's text goes with
// DOS line ends. RUN.final holds the signals back once the last block has left.
void send_branch(const std::string& source, const std::string& destination, const run_context& run,
                 const std::optional<std::string>& piped);

// The exchange on the run's link (link_in and link_out), with FILE, whole, as the bytes to
// send. Sends no more than the protocol's size can say: FILE has been checked against it.
void send_over_link(const std::string& name, std::string_view file, const run_context& run);

// The same exchange on LINE.
void send_over_line(const serial_line& line, const std::string& name, std::string_view file,
                    const run_context& run);

}  // namespace vantrel

#endif
