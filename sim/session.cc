/*
 * Waits for the program on the calling thread while the peer talks on a second one, with an
 * eventfd to tell the peer to stop. The line's state is read before the start and after the
 * program's end. Only then is the holder released, the stop written and the peer joined, in that
 * order.
 */
#include "sim/session.h"

#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdint>
#include <exception>
#include <thread>

namespace vantrel::sim {
namespace {

std::optional<termios> settings_of(int fd) {
  termios settings{};
  if (fd < 0 || tcgetattr(fd, &settings) != 0) return std::nullopt;
  return settings;
}

}  // namespace

session_end run_session(pseudo_terminal& line, const std::vector<std::string>& argv,
                        const program_options& options, const peer_fn& peer,
                        std::chrono::steady_clock::duration deadline) {
  session_end result;
  result.settings_before = settings_of(line.holder());

  int stop = eventfd(0, EFD_CLOEXEC);
  const auto started = std::chrono::steady_clock::now();
  pid_t pid = start_program(argv, options);
  std::thread peer_thread([&] {
    endpoint peer_line(line, stop, pid);
    try {
      if (peer) peer(peer_line, pid);
    } catch (const line_closed&) {
      // The program ended, or the peer hung up on purpose.
    } catch (const std::exception& error) {
      result.peer_error = error.what();
    }
  });

  result.program = wait_for_program(pid, deadline, started);
  // This and the claim query need the held descriptor; after release_holder, settings_of would get
  // -1 and return nullopt.
  result.settings_after = settings_of(line.holder());
#ifdef TIOCGEXCL
  int claimed = 0;
  result.claimed_after = ioctl(line.holder(), TIOCGEXCL, &claimed) == 0 && claimed != 0;
#endif
  // With the device side closed everywhere, the peer reads what is left and then stops.
  line.release_holder();
  std::uint64_t one = 1;
  (void)!write(stop, &one, sizeof one);
  peer_thread.join();
  // Closed only after the join, since the peer's endpoint was given this descriptor.
  close(stop);
  return result;
}

}  // namespace vantrel::sim
