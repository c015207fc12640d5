// Preloaded into a run to play a serial driver that has a low_latency flag, which a
// pseudo-terminal has not: TIOCGSERIAL and TIOCSSERIAL on a descriptor of the character
// device VANTREL_TEST_SERIAL_DEVICE get and set serial flags kept in the file
// VANTREL_TEST_SERIAL_STATE, where the test reads them during and after the run. The test
// writes "start FLAGS" into it; each TIOCSSERIAL adds a line "set FLAGS", or "refused FLAGS"
// when VANTREL_TEST_SERIAL_REFUSE gives an errno to refuse it with. The driver's flags are
// those of the last line that is not a refusal. Async-signal-safe, as a signal's handler
// puts the flag back through it too.

#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

using ioctl_fn = int (*)(int, unsigned long, void*);

ioctl_fn real_ioctl = nullptr;
const char* state_path = nullptr;
dev_t device = 0;
int refusal = 0;

__attribute__((constructor)) void set_up() {
  real_ioctl = reinterpret_cast<ioctl_fn>(dlsym(RTLD_NEXT, "ioctl"));
  const char* path = std::getenv("VANTREL_TEST_SERIAL_DEVICE");
  struct stat info {};
  if (path && stat(path, &info) == 0 && S_ISCHR(info.st_mode)) device = info.st_rdev;
  state_path = std::getenv("VANTREL_TEST_SERIAL_STATE");
  if (const char* refuse = std::getenv("VANTREL_TEST_SERIAL_REFUSE")) refusal = std::atoi(refuse);
}

bool on_device(int fd) {
  struct stat info {};
  return state_path && device != 0 && fstat(fd, &info) == 0 && S_ISCHR(info.st_mode) &&
         info.st_rdev == device;
}

// The flags the state file holds, or -1 when it cannot be read.
long current_flags() {
  const int fd = open(state_path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[8192];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  long flags = -1;
  for (char* line = text; *line;) {
    char* end = std::strchr(line, '\n');
    if (!end) break;
    *end = '\0';
    const char* value = std::strchr(line, ' ');
    if (value && std::strncmp(line, "refused ", 8) != 0)
      flags = std::strtol(value + 1, nullptr, 10);
    line = end + 1;
  }
  return flags;
}

// Adds "WORD FLAGS" to the state file.
void record(const char* word, int flags) {
  char line[64];
  std::size_t at = std::strlen(word);
  std::memcpy(line, word, at);
  line[at++] = ' ';
  char digits[16];
  std::size_t count = 0;
  unsigned value = static_cast<unsigned>(flags);
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (count > 0) line[at++] = digits[--count];
  line[at++] = '\n';
  const int fd = open(state_path, O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;
  (void)!write(fd, line, at);
  close(fd);
}

}  // namespace

extern "C" {

int ioctl(int fd, unsigned long request, ...) {
  va_list rest;
  va_start(rest, request);
  void* argument = va_arg(rest, void*);
  va_end(rest);
  if ((request != TIOCGSERIAL && request != TIOCSSERIAL) || !on_device(fd)) {
    return real_ioctl(fd, request, argument);
  }
  auto* serial = static_cast<serial_struct*>(argument);
  if (request == TIOCGSERIAL) {
    const long flags = current_flags();
    if (flags < 0) {
      errno = EIO;
      return -1;
    }
    std::memset(serial, 0, sizeof *serial);
    serial->baud_base = 115200;
    serial->xmit_fifo_size = 16;
    serial->flags = static_cast<int>(flags);
    return 0;
  }
  if (refusal != 0) {
    record("refused", serial->flags);
    errno = refusal;
    return -1;
  }
  record("set", serial->flags);
  return 0;
}
}
