/*
 * Translates between bits per second and termios speeds by scanning one table, which the
 * preprocessor fits to the constants the system defines. Both lookups match exactly and never
 * round to a near speed. The list of bauds comes from the same table, so speed_for_baud() finds
 * each baud listed.
 */
#include "link/platform/speed_posix.h"

#include <vector>

#include "link/platform/bauds.h"

namespace vantrel {
namespace {

struct known_speed {
  unsigned long baud;
  speed_t speed;
};

// Every speed this system's termios defines.
constexpr known_speed known_speeds[] = {
    {50, B50},           {75, B75},     {110, B110},   {134, B134},     {150, B150},
    {200, B200},         {300, B300},   {600, B600},   {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800}, {9600, B9600}, {19200, B19200}, {38400, B38400},
#ifdef B57600
    {57600, B57600},
#endif
#ifdef B115200
    {115200, B115200},
#endif
#ifdef B230400
    {230400, B230400},
#endif
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

}  // namespace

// 9600 gives B9600, 9601 gives nullopt. So does 0: B0, which hangs up the line, is not in the
// table.
std::optional<speed_t> speed_for_baud(unsigned long baud) {
  for (const auto& known : known_speeds) {
    if (known.baud == baud) return known.speed;
  }
  return std::nullopt;
}

// A speed_t need not equal its baud (on Linux B9600 is 13), hence a lookup and not a cast.
std::optional<unsigned long> baud_for_speed(speed_t speed) {
  for (const auto& known : known_speeds) {
    if (known.speed == speed) return known.baud;
  }
  return std::nullopt;
}

std::vector<unsigned long> known_bauds() {
  std::vector<unsigned long> bauds;
  // Keeps the table's order, which ascends.
  for (const auto& known : known_speeds) bauds.push_back(known.baud);
  return bauds;
}

}  // namespace vantrel
