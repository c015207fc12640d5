#ifndef VANTREL_SIM_PSEUDO_TERMINAL_H
#define VANTREL_SIM_PSEUDO_TERMINAL_H

#include <string>

namespace vantrel::sim {

// A pseudo-terminal pair. The simulated Portfolio sits on the master side; the device side is
// what vantrel opens. A descriptor on the device side is held open until released, so that the
// master's reads wait for data instead of failing while no other program has the device open.
class pseudo_terminal {
 public:
  // RAW makes the line transparent; otherwise it keeps the system's default (cooked) mode.
  explicit pseudo_terminal(bool raw = true);
  pseudo_terminal(const pseudo_terminal&) = delete;
  pseudo_terminal& operator=(const pseudo_terminal&) = delete;
  ~pseudo_terminal();

  int master() const { return master_; }
  const std::string& device() const { return device_; }
  // The held device-side descriptor, -1 once released.
  int holder() const { return holder_; }
  void release_holder();
  // Closes the master side: the device side sees a hang-up. Bytes the device side has not
  // read by then are lost, so while the device side is held this first waits until its
  // input queue is empty. An endpoint that knows its reader waits for it instead, and then
  // calls close_master(); with neither, the hang-up may take unread bytes with it, as on a
  // real line.
  void hang_up();
  void close_master();
  // Stops the device side's output, as a line that holds it under flow control would.
  void hold_device_output();
  // Lets it flow again.
  void resume_device_output();
  bool hung_up() const { return master_ < 0; }
  // True while bytes sent to the device side wait there unread; false without a holder.
  bool device_has_input() const;

 private:
  void device_flow(int action);

  int master_ = -1;
  int holder_ = -1;
  std::string device_;
};

}  // namespace vantrel::sim

#endif
