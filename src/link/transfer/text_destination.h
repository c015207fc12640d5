#ifndef VANTREL_LINK_TRANSFER_TEXT_DESTINATION_H
#define VANTREL_LINK_TRANSFER_TEXT_DESTINATION_H

#include <cstddef>
#include <string>
#include <string_view>

#include "link/signal/signal_hold.h"
#include "link/store/destination.h"
#include "link/transfer/text_filter.h"

namespace vantrel {

// A fetched DOS text file on its way to the destination it wraps: each block is converted
// as it comes, and what the filter held back at the last one goes at the store. A failure of
// storing counts the bytes that came off the line, not the converted ones.
class text_destination final : public destination {
 public:
  explicit text_destination(destination& file)
      : destination(file.path(), file.holds_data()), file_(file) {}

  void write(std::string_view bytes) override;
  void store(outcome_hold& final) override;
  // True once the file held a NUL byte, which text most likely does not.
  bool saw_nul() const { return filter_.saw_nul(); }

 private:
  destination& file_;
  std::size_t received_ = 0;
  dos_to_unix_text filter_;
  std::string converted_;
};

}  // namespace vantrel

#endif
