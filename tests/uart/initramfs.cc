/*
 * Builds a cpio archive in memory, one entry after another, from a list of files. For each path it
 * adds the folders on the way before the file itself, and a trailer entry closes the archive.
 */
#include "uart/initramfs.h"

#include <sys/stat.h>

#include <cstdio>
#include <set>
#include <utility>

namespace vantrel::uart {
namespace {

void pad_to_four(std::string& archive) {
  while (archive.size() % 4 != 0) archive += '\0';
}

void add_entry(std::string& archive, unsigned inode, const std::string& name, unsigned mode,
               const std::string& content) {
  // 6 magic characters and 13 fields of 8 hex digits make 110, plus the NUL of snprintf, which is
  // not archived.
  char header[111];
  // Magic, inode, mode, uid, gid, links, mtime, size, device major and minor, rdev major and
  // minor, name size (with its NUL), checksum.
  std::snprintf(header, sizeof header, "070701%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X%08X",
                inode, mode, 0U, 0U, 1U, 0U, static_cast<unsigned>(content.size()), 0U, 0U, 0U, 0U,
                static_cast<unsigned>(name.size() + 1), 0U);
  archive.append(header, 110);
  archive.append(name);
  archive += '\0';
  pad_to_four(archive);
  archive.append(content);
  pad_to_four(archive);
}

}  // namespace

std::string initramfs(const std::vector<guest_file>& files) {
  std::string archive;
  std::set<std::string> folders;
  unsigned inode = 1;
  for (const guest_file& file : files) {
    std::string name = file.path.substr(1);
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      std::string folder = name.substr(0, slash);
      // For "bin/busybox" the folder is "bin"; one shared by several files is added once, before
      // the first of them.
      if (folders.insert(folder).second) add_entry(archive, inode++, folder, S_IFDIR | 0755, "");
    }
    add_entry(archive, inode++, name, S_IFREG | file.mode, file.content);
  }
  add_entry(archive, inode, "TRAILER!!!", 0, "");
  return archive;
}

}  // namespace vantrel::uart
