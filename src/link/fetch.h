#ifndef VANTREL_LINK_FETCH_H
#define VANTREL_LINK_FETCH_H

#include <string>

#include "link/destination.h"

namespace vantrel {

// Fetches the Portfolio's file SOURCE into the local file DESTINATION.
void fetch_branch(const std::string& source, const std::string& destination);

// Asks the Portfolio for NAME and stores what arrives in DEST.
void fetch_file(std::string name, destination& dest);

}  // namespace vantrel

#endif
