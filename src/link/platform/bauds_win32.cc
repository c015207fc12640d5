#include <vector>

#include "link/platform/bauds.h"

namespace vantrel {

// A COM port's speed is a number of its DCB, which the driver takes or refuses at the line's
// set-up: the speeds are the Linux ones, so that a run names and takes the same.
std::vector<unsigned long> known_bauds() {
  return {50,     75,     110,     134,     150,     200,     300,     600,     1200,    1800,
          2400,   4800,   9600,    19200,   38400,   57600,   115200,  230400,  460800,  500000,
          576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
}

}  // namespace vantrel
