#ifndef VANTREL_LINK_TRACE_TRACE_FILE_POSIX_H
#define VANTREL_LINK_TRACE_TRACE_FILE_POSIX_H

#include <sys/stat.h>  // IWYU pragma: keep (else "struct stat" declares vantrel::stat)

#include <string>
#include <string_view>
#include <vector>

#include "link/path/local_target_posix.h"
#include "link/platform/write_now_posix.h"

namespace vantrel {

// The file of a trace, made or opened for writing and not blocking, and checked: refused (a
// failure with the set-up status) when PATH cannot be made, or is the serial DEVICE or one of
// LOCAL_FILES (the run's local file) already or once made, or another user planted it in a
// sticky, world-writable folder. A PATH that names one of the run's own descriptors is that
// descriptor, written where it stands, not emptied. Until it is kept, it is closed at its end
// and removed when the run made it and it is still that file.
class trace_file {
 public:
  trace_file(const std::string& path, std::string_view device,
             const std::vector<std::string>& local_files);
  ~trace_file();
  trace_file(const trace_file&) = delete;
  trace_file& operator=(const trace_file&) = delete;

  // How its descriptor is written without waiting.
  write_way how() const { return file_.how; }
  // True when it is the file of standard output or standard error, where the console writes.
  bool console() const;
  // Its descriptor, the caller's from here on.
  int keep();

  // The file as opened, before its checks.
  struct opened {
    int fd = -1;
    write_way how = write_way::direct;
    bool made = false;   // the run made it, in the folder found
    bool found = false;  // it stood in the folder found already
    // What it holds goes, once it is known to be no file of the run's: all but the run's own
    // descriptor, which is written where it stands.
    bool emptied = false;
  };

 private:
  // Closed, and removed when the run made it and it is still that file.
  void undo();

  local_target target_;
  opened file_;
  struct stat made_ {};
  bool known_ = false;  // made_ holds its status
};

}  // namespace vantrel

#endif
