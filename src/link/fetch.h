#ifndef VANTREL_LINK_FETCH_H
#define VANTREL_LINK_FETCH_H

#include <string>

#include "link/destination.h"
#include "link/interrupt.h"

namespace vantrel {

// Fetches the Portfolio's file SOURCE into the local file DESTINATION; a new file made for
// it is registered with CLEANUP.
void fetch_branch(const std::string& source, const std::string& destination,
                  interrupt_cleanup& cleanup);

// Asks the Portfolio for NAME and stores what arrives in DEST.
void fetch_file(std::string name, destination& dest);

}  // namespace vantrel

#endif
