// The DOS text filter both ways against the plain definition: a fetch's blocks, cut where the
// input says, become the file with each CR LF as LF and a Ctrl-Z that is the last byte
// dropped; a send's file gets CR LF for each LF that follows no CR, and its size is foretold.
// The input: a count N (its low four bits), N block sizes, then the file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "link/transfer/text_filter.h"

namespace {

std::string unix_text(std::string_view dos) {
  std::string text(dos);
  if (!text.empty() && text.back() == '\x1A') text.pop_back();
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool line_end = text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n';
    if (!line_end) out += text[i];
  }
  return out;
}

std::string dos_text(std::string_view unix) {
  std::string out;
  for (std::size_t i = 0; i < unix.size(); ++i) {
    if (unix[i] == '\n' && (i == 0 || unix[i - 1] != '\r')) out += '\r';
    out += unix[i];
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vantrel;
  using vantrel::fuzz::check;
  if (size == 0) return 0;
  const std::size_t count = std::min<std::size_t>(data[0] & 0x0F, size - 1);
  std::vector<std::size_t> cuts(data + 1, data + 1 + count);
  const std::string_view file(reinterpret_cast<const char*>(data) + 1 + count, size - 1 - count);

  // The blocks take the sizes in turn, a size of 0 an empty block; without a size above 0 the
  // file is one block.
  if (std::find_if(cuts.begin(), cuts.end(), [](std::size_t cut) { return cut > 0; }) ==
      cuts.end()) {
    cuts.push_back(file.size());
  }
  dos_to_unix_text filter;
  std::string fetched;
  for (std::size_t at = 0, i = 0; at < file.size(); ++i) {
    const std::string_view block = file.substr(at, cuts[i % cuts.size()]);
    filter.convert(block, fetched);
    at += block.size();
  }
  filter.finish(fetched);
  check(fetched == unix_text(file), "a fetched file's text");
  check(filter.saw_nul() == (file.find('\0') != std::string_view::npos), "a NUL seen");

  const std::string sent = unix_to_dos_text(file);
  check(sent == dos_text(file), "a sent file's text");
  check(dos_text_size(file) == sent.size(), "a sent file's size");
  check(holds_nul(file) == (file.find('\0') != std::string_view::npos), "a NUL held");
  return 0;
}
