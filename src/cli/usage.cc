#include "cli/usage.h"

#include <iostream>

namespace vantrel {

void print_banner() { std::cout << "Vantrel 0.1 by Kestrum" << '\n' << std::flush; }

void print_usage() {
  std::cerr << "Call vantrel -[pg] <source> <destination> <Serial device>\n";
  std::cerr << "Use -g to fetch a file from the Portfolio.\n";
  std::cerr << "Use -p to send a file to the Portfolio.\n";
  std::cerr << "<source> is the source file, <destination> the name for destination file.\n";
}

}  // namespace vantrel
