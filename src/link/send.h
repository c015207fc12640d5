#ifndef VANTREL_LINK_SEND_H
#define VANTREL_LINK_SEND_H

#include <string>

namespace vantrel {

// Sends the local file SOURCE to the Portfolio as DESTINATION.
void send_branch(const std::string& source, const std::string& destination);

// Reads local_file, open for reading, whole and hands it to the Portfolio as NAME.
void send_file(std::string name);

}  // namespace vantrel

#endif
