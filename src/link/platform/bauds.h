#ifndef VANTREL_LINK_PLATFORM_BAUDS_H
#define VANTREL_LINK_PLATFORM_BAUDS_H

#include <vector>

namespace vantrel {

// Every speed in bits per second that the system's lines can run at, in order.
std::vector<unsigned long> known_bauds();

}  // namespace vantrel

#endif
