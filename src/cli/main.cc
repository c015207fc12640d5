// vantrel: fetch a file from, or send a file to, a Portfolio on a serial line.

#include <string>

#include "cli/exit_status.h"
#include "cli/usage.h"
#include "link/fetch.h"
#include "link/link.h"
#include "link/send.h"

int main(int argc, char* argv[]) {
  using namespace vantrel;

  if (argc < 5) {
    print_usage();
    return exit_status::usage;
  }
  const std::string mode = argv[1];
  const std::string source = argv[2];
  const std::string destination = argv[3];
  const std::string device = argv[4];

  print_banner();
  if (mode != "-g" && mode != "-p") {
    print_usage();
    return exit_status::usage;
  }

  open_link(device);
  if (mode == "-g") {
    fetch_branch(source, destination);
  } else {
    send_branch(source, destination);
  }
  close_link();
  return exit_status::ok;
}
