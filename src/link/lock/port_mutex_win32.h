#ifndef VANTREL_LINK_LOCK_PORT_MUTEX_WIN32_H
#define VANTREL_LINK_LOCK_PORT_MUTEX_WIN32_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vantrel {

// The port's own name for the objects that claim it, "COM5" for "com5" and "\\.\COM5".
std::string port_key(std::string_view device);

// A COM port claimed for this run among the vantrel runs of the machine's session, by a named
// mutex per port: Windows refuses a second open of a port, but Wine lets it through. The run's
// process number goes beside it, in a named memory of the same port, so that another run can
// name it. Released when it goes, and by Windows when the process ends however it ends.
class port_mutex {
 public:
  port_mutex() = default;
  ~port_mutex();
  port_mutex(const port_mutex&) = delete;
  port_mutex& operator=(const port_mutex&) = delete;

  // Claims DEVICE's port. False when another run holds it.
  bool take(std::string_view device);
  void release();

 private:
  void* mutex_ = nullptr;
  void* holder_ = nullptr;
};

// The process number of the vantrel run that holds DEVICE's port; none when no run does, or it
// cannot be told.
std::optional<std::uint32_t> port_holder(std::string_view device);

}  // namespace vantrel

#endif
