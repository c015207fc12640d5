#ifndef VANTREL_TESTS_WINE_COM_PORT_H
#define VANTREL_TESTS_WINE_COM_PORT_H

#include <string>
#include <vector>

namespace vantrel::test {

// A COM port of a test's own under Wine, leading to DEVICE (a pseudo-terminal's device side)
// while it lives. Wine opens COMn through the prefix's dosdevices/comN, which it makes at its
// start from the registry's Ports key; here both lead to a link of the prefix's,
// vantrel-com/comN, that points at DEVICE, so that a wineserver already running sees the port
// too. The number is the lowest from 5 on that no other test in the prefix holds: a lock on
// a file beside the link, let go however the test ends. COM1-COM4 are never taken, since Wine
// maps them to the machine's own serial ports.
class com_port {
 public:
  // WINE: the wine program; PREFIX: the Wine prefix (WINEPREFIX) that the programs run in.
  com_port(const std::string& wine, const std::string& prefix, const std::string& device);
  com_port(const com_port&) = delete;
  com_port& operator=(const com_port&) = delete;
  ~com_port();

  int number() const { return number_; }
  // "COM5", as a Windows program opens it (with "\\.\" before it).
  std::string name() const { return "COM" + std::to_string(number_); }

 private:
  int claim_ = -1;
  int number_ = 0;
  std::string link_;
};

// The environment that runs a program in PREFIX without Wine's debugging chatter.
std::vector<std::string> wine_environment(const std::string& prefix);

}  // namespace vantrel::test

#endif
