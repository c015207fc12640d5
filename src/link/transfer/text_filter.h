#ifndef VANTREL_LINK_TRANSFER_TEXT_FILTER_H
#define VANTREL_LINK_TRANSFER_TEXT_FILTER_H

#include <cstddef>
#include <string>
#include <string_view>

namespace vantrel {

// The Portfolio's text has DOS line ends, CR LF, and may end with a Ctrl-Z; the host's has
// LF alone. These convert between the two on request; every other byte, a lone CR included,
// stays as it is.

// Converts a fetched file block by block as it arrives: each CR LF becomes LF, and a Ctrl-Z
// that is the file's very last byte is dropped. A CR that ends one block and an LF that
// starts the next are one line end, so a trailing CR or Ctrl-Z is held back until the next
// block, or finish(), tells what follows it.
class dos_to_unix_text {
 public:
  // Appends the converted bytes of BLOCK to OUT, less a byte held back at its end.
  void convert(std::string_view block, std::string& out);
  // The file has ended: appends the byte held back, if any, unless it is a Ctrl-Z.
  void finish(std::string& out);
  // True once a block held a NUL byte, which text most likely does not.
  bool saw_nul() const { return saw_nul_; }

 private:
  enum class held { nothing, cr, end_mark };
  held held_ = held::nothing;
  bool saw_nul_ = false;
};

// The size of BYTES once unix_to_dos_text has converted them.
std::size_t dos_text_size(std::string_view bytes);

// Converts a whole file to send: each LF that does not follow a CR becomes CR LF; nothing
// else changes.
std::string unix_to_dos_text(std::string_view bytes);

// True when BYTES hold a NUL byte, which text most likely does not.
bool holds_nul(std::string_view bytes);

}  // namespace vantrel

#endif
