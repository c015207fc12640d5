/*
 * Converts line ends in both directions. The fetch direction carries at most one undecided byte
 * from block to block, so convert() must get the blocks in file order and finish() comes last. The
 * send direction takes the whole file at once and keeps nothing between calls.
 */
#include "link/transfer/text_filter.h"

namespace vantrel {
namespace {

constexpr char text_cr = '\r';
constexpr char text_lf = '\n';
constexpr char text_end_mark = '\x1A';  // Ctrl-Z

}  // namespace

void dos_to_unix_text::convert(std::string_view block, std::string& out) {
  if (block.empty()) return;
  if (holds_nul(block)) saw_nul_ = true;
  // The extra byte is room for the one held back from the block before.
  out.reserve(out.size() + block.size() + 1);
  std::size_t at = 0;
  // What was held back is settled by the block's first byte.
  if (held_ == held::cr) {
    if (block[0] == text_lf) {
      out += text_lf;
      at = 1;
    } else {
      out += text_cr;
    }
  } else if (held_ == held::end_mark) {
    out += text_end_mark;
  }
  held_ = held::nothing;

  const std::size_t last = block.size() - 1;
  for (; at < last; ++at) {
    const char byte = block[at];
    if (byte == text_cr && block[at + 1] == text_lf) continue;  // the LF follows
    out += byte;
  }
  // Not reached when the block is a lone LF that completed a held CR: at is then 1 and last is 0.
  if (at == last) {
    const char byte = block[last];
    if (byte == text_cr) {
      held_ = held::cr;
    } else if (byte == text_end_mark) {
      held_ = held::end_mark;
    } else {
      out += byte;
    }
  }
}

void dos_to_unix_text::finish(std::string& out) {
  if (held_ == held::cr) out += text_cr;
  held_ = held::nothing;
}

std::size_t dos_text_size(std::string_view bytes) {
  std::size_t size = bytes.size();
  // An LF at the very start has no CR before it, so "\n" alone counts as 2 bytes.
  char before = '\0';
  for (const char byte : bytes) {
    if (byte == text_lf && before != text_cr) ++size;
    before = byte;
  }
  return size;
}

std::string unix_to_dos_text(std::string_view bytes) {
  std::string out;
  out.reserve(dos_text_size(bytes));
  char before = '\0';
  for (const char byte : bytes) {
    if (byte == text_lf && before != text_cr) out += text_cr;
    out += byte;
    before = byte;
  }
  return out;
}

bool holds_nul(std::string_view bytes) { return bytes.find('\0') != std::string_view::npos; }

}  // namespace vantrel
