/*
 * Gives a device a COM port number in a Wine prefix and keeps it for the object's life. The
 * constructor takes the first number whose lock file it can lock, then leads Wine to the device
 * through two links: the one in dosdevices points to a link of the port's own, and that one to the
 * device. The registry names the port's own link too, so a number is registered once while its
 * device may change.
 */
#include "wine/com_port.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <system_error>

#include "sim/process.h"

namespace vantrel::test {
namespace {

// The numbers Wine takes; the first four are the machine's own ports.
constexpr int first_number = 5;
constexpr int last_number = 256;

// Makes PATH a symbolic link to TARGET in one step, whatever was at PATH.
void point(const std::filesystem::path& path, const std::filesystem::path& target) {
  std::filesystem::path fresh = path;
  fresh += ".new";
  // A link cannot be created over an existing name, so it is made beside PATH and renamed over it;
  // one left by a run that broke off goes first.
  std::filesystem::remove(fresh);
  std::filesystem::create_symlink(target, fresh);
  std::filesystem::rename(fresh, path);
}

// Records COMn -> LINK in the prefix's registry, for the wineservers that start later.
void register_port(const std::string& wine, const std::string& prefix, int number,
                   const std::string& link) {
  sim::program_options options;
  options.environment = wine_environment(prefix);
  const pid_t pid =
      sim::start_program({wine, "reg", "add", "HKLM\\Software\\Wine\\Ports", "/v",
                          "COM" + std::to_string(number), "/t", "REG_SZ", "/d", link, "/f"},
                         options);
  const auto end = sim::wait_for_program(pid, std::chrono::seconds(60));
  // Throwing here keeps the constructor from writing the marker, so the next claim of this number
  // registers it again.
  if (end.status != 0) {
    throw std::runtime_error("wine reg add COM" + std::to_string(number) + " ended with status " +
                             std::to_string(end.status));
  }
}

}  // namespace

std::vector<std::string> wine_environment(const std::string& prefix) {
  return {"WINEPREFIX=" + prefix, "WINEDEBUG=-all"};
}

com_port::com_port(const std::string& wine, const std::string& prefix, const std::string& device) {
  const std::filesystem::path ports = std::filesystem::path(prefix) / "vantrel-com";
  std::filesystem::create_directories(ports);
  for (int n = first_number; n <= last_number && number_ == 0; ++n) {
    const std::string lock = (ports / ("com" + std::to_string(n) + ".lock")).string();
    // The lock belongs to the open description, so a started program that inherited it would keep
    // the number taken.
    const int fd = open(lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + lock);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      claim_ = fd;
      number_ = n;
    } else {
      // Saved first, as close() may change errno.
      const int error = errno;
      close(fd);
      // Only EWOULDBLOCK means that another holder has the number, and the search goes on.
      if (error != EWOULDBLOCK) throw std::system_error(error, std::generic_category(), "flock");
    }
  }
  if (number_ == 0) throw std::runtime_error("every COM port of " + prefix + " is taken");
  try {
    const std::string n = std::to_string(number_);
    link_ = (ports / ("com" + n)).string();
    point(link_, device);
    std::filesystem::create_directories(std::filesystem::path(prefix) / "dosdevices");
    point(std::filesystem::path(prefix) / "dosdevices" / ("com" + n), link_);
    // Once in the prefix's life: the registry holds the mapping from then on.
    const auto registered = ports / ("com" + n + ".registered");
    if (!std::filesystem::exists(registered)) {
      register_port(wine, prefix, number_, link_);
      std::ofstream{registered};
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the claim is given up here.
    close(claim_);
    throw;
  }
}

com_port::~com_port() {
  std::error_code ignored;
  // Removed while the lock is still held; afterwards the link could already be the next holder's.
  std::filesystem::remove(link_, ignored);
  close(claim_);
}

}  // namespace vantrel::test
