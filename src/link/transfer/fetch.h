#ifndef VANTREL_LINK_TRANSFER_FETCH_H
#define VANTREL_LINK_TRANSFER_FETCH_H

#include <memory>
#include <string>

#include "link/console/console.h"
#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/transfer/exchange.h"
#include "link/transfer/transfer_options.h"

namespace vantrel {

// Fetches the Portfolio's file SOURCE into the local file DESTINATION (into a folder, under
// the name's last part). With OPTIONS.text, DOS text is stored with the host's line ends.
// FINAL holds the signals back from the store on; the caller keeps it until the run has ended.
// The destination comes back stored, to write what its reader has not taken yet once the
// line is given back (destination::write_rest()).
std::unique_ptr<destination> fetch_branch(const std::string& source, const std::string& destination,
                                          const transfer_options& options, console& display,
                                          outcome_hold& final);

// Asks the Portfolio for NAME and stores what arrives in DEST, with its progress on DISPLAY.
// From the request on, an interruption tells that the Portfolio may need a restart.
void fetch_file(std::string name, destination& dest, console& display, outcome_hold& final);

// The same exchange on LINE: each block is read whole off the line, then handed to DEST as
// bytes.
void fetch_file(const serial_line& line, const std::string& name, destination& dest,
                console& display, outcome_hold& final);

}  // namespace vantrel

#endif
