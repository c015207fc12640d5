#ifndef VANTREL_LINK_TRANSFER_FETCH_H
#define VANTREL_LINK_TRANSFER_FETCH_H

#include <memory>
#include <string>

#include "link/store/destination.h"
#include "link/transfer/exchange.h"
#include "link/transfer/run_context.h"

namespace vantrel {

// Fetches the Portfolio's file SOURCE into the local file DESTINATION (into a folder, under
// the name's last part). With RUN.options.text, DOS text is stored with the host's line ends.
// RUN.final holds the signals back from the store on. The destination comes back stored, to
// write what its reader has not taken yet once the line is given back
// (destination::write_rest()).
std::unique_ptr<destination> fetch_branch(const std::string& source, const std::string& destination,
                                          const run_context& run);

// Asks the Portfolio for NAME on the run's link (link_in and link_out) and stores what arrives
// in DEST, with its progress on RUN.display. From the request on, an interruption tells that
// the Portfolio may need a restart.
void fetch_over_link(const std::string& name, destination& dest, const run_context& run);

// The same exchange on LINE: each block is read whole off the line, then handed to DEST as
// bytes.
void fetch_over_line(const serial_line& line, const std::string& name, destination& dest,
                     const run_context& run);

}  // namespace vantrel

#endif
