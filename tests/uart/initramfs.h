#ifndef VANTREL_TESTS_UART_INITRAMFS_H
#define VANTREL_TESTS_UART_INITRAMFS_H

#include <string>
#include <vector>

namespace vantrel::uart {

// A file of the test machine's first file system. Folders are made for it as needed.
struct guest_file {
  std::string path;  // absolute, e.g. "/bin/busybox"
  std::string content;
  unsigned mode = 0644;
};

// The files as an archive in the format that a Linux kernel unpacks at boot (cpio "newc").
std::string initramfs(const std::vector<guest_file>& files);

}  // namespace vantrel::uart

#endif
