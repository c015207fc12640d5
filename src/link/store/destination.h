#ifndef VANTREL_LINK_STORE_DESTINATION_H
#define VANTREL_LINK_STORE_DESTINATION_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "link/signal/signal_hold.h"

namespace vantrel {

// Where a fetched file goes. The user's file is not touched until store(), which puts the
// whole new file in place or leaves the old one whole; a destination left before store()
// leaves no trace.
class destination {
 public:
  destination(const destination&) = delete;
  destination& operator=(const destination&) = delete;
  virtual ~destination() = default;

  // Takes the next BYTES of the file. The destination never reads the line: a fetch hands it
  // each block once the block has come whole.
  virtual void write(std::string_view bytes) = 0;
  // Puts the complete file in place. From the moment the old file can no longer stay as it
  // was, the run's outcome is final: FINAL holds the signals back from then on.
  virtual void store(outcome_hold& final) = 0;
  // Once the line is given back after the store: what a reader has not taken yet, written
  // waiting on it as long as it takes. Nothing is left by then for most destinations.
  virtual void write_rest(outcome_hold& /*final*/) {}

  // True when the path holds a regular file with content.
  bool holds_data() const { return holds_data_; }
  const std::string& path() const { return path_; }
  // A failure of storing, after RECEIVED bytes of the file.
  [[noreturn]] void cannot_store(const std::string& reason, std::size_t received) const;
  // Until it is told again, a failure of storing counts LINE_BYTES, the bytes off the line
  // that a filter in front of this destination has taken, instead of those it handed on.
  void count_line_bytes(std::size_t line_bytes) { line_bytes_ = line_bytes; }
  // What the run is to warn of once the file is stored, without the "warning: "; empty for
  // nothing.
  const std::string& store_warning() const { return store_warning_; }

 protected:
  destination(std::string path, bool holds_data)
      : path_(std::move(path)), holds_data_(holds_data) {}
  void warn_after_store(std::string warning) { store_warning_ = std::move(warning); }

 private:
  std::string path_;  // as the user gave it
  bool holds_data_;
  std::optional<std::size_t> line_bytes_;
  std::string store_warning_;
};

// Refuses PATH with the set-up status when a fetch into it would replace or overwrite a file
// that is there. A standard stream or another descriptor of the run's, a FIFO, a socket and
// a character device (a terminal, /dev/null) are written to, not replaced: they pass, unless
// the descriptor's file holds bytes from its offset on, which the fetch would cut.
void refuse_existing_file(const std::string& path);

}  // namespace vantrel

#endif
