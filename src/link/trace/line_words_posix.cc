/*
 * Renders a termios as one line of text: the speed, the character size, then flags in a fixed
 * order, where a leading "-" means off, and last the VMIN and VTIME counts.
 */
#include "link/trace/line_words_posix.h"

#include <optional>

#include "link/platform/speed_posix.h"

namespace vantrel {

std::string describe_line(const termios& settings) {
  std::string text;
  const auto speed_text = [](speed_t speed) -> std::string {
    const std::optional<unsigned long> baud = baud_for_speed(speed);
    return baud ? std::to_string(*baud) : "an unknown speed";
  };
  const speed_t in = cfgetispeed(&settings), out = cfgetospeed(&settings);
  text = speed_text(out) + " baud";
  // An input speed of B0 stands for "same as output", so it is not shown as a difference. Unequal
  // speeds give, for example, "115200 baud out, 9600 in".
  if (in != out && in != B0) text += " out, " + speed_text(in) + " in";
  // The size is a field of several bits, so it is masked out and compared whole, not tested like
  // the flags below.
  const tcflag_t size = settings.c_cflag & CSIZE;
  text += size == CS5 ? ", cs5" : size == CS6 ? ", cs6" : size == CS7 ? ", cs7" : ", cs8";
  const auto flag = [&text](tcflag_t flags, tcflag_t which, const char* name) {
    text.append(" ").append((flags & which) != 0 ? "" : "-").append(name);
  };
  flag(settings.c_cflag, PARENB, "parenb");
  flag(settings.c_cflag, CSTOPB, "cstopb");
  flag(settings.c_cflag, CLOCAL, "clocal");
  flag(settings.c_cflag, CREAD, "cread");
  flag(settings.c_cflag, CRTSCTS, "crtscts");
  flag(settings.c_cflag, HUPCL, "hupcl");
  flag(settings.c_iflag, IXON, "ixon");
  flag(settings.c_iflag, IXOFF, "ixoff");
  flag(settings.c_iflag, ICRNL, "icrnl");
  flag(settings.c_iflag, ISTRIP, "istrip");
  flag(settings.c_iflag, INPCK, "inpck");
  flag(settings.c_oflag, OPOST, "opost");
  flag(settings.c_lflag, ICANON, "icanon");
  flag(settings.c_lflag, ECHO, "echo");
  flag(settings.c_lflag, ISIG, "isig");
  flag(settings.c_lflag, IEXTEN, "iexten");
  // The c_cc entries are character-typed; to_string promotes them to int and so prints numbers.
  text += " min " + std::to_string(settings.c_cc[VMIN]) + " time " +
          std::to_string(settings.c_cc[VTIME]);
  return text;
}

}  // namespace vantrel
