/*
 * Stream output gathers in a buffer, and a flush hands it over whole to be written or queued. The
 * queue empties from its front, across both descriptors. A piece that goes only in part holds back
 * those behind it.
 */
#include "link/console/kept_text.h"

#include <cstddef>
#include <ostream>

namespace vantrel {

kept_text_buffer::int_type kept_text_buffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
  pending_ += traits_type::to_char_type(c);
  return c;
}

std::streamsize kept_text_buffer::xsputn(const char* s, std::streamsize n) {
  pending_.append(s, static_cast<std::size_t>(n));
  return n;
}

int kept_text_buffer::sync() {
  if (pending_.empty()) return 0;
  const bool written = text_.write(fd_, pending_);
  // Cleared after a failure too, so the next flush does not repeat this text.
  pending_.clear();
  return written ? 0 : -1;
}

bool kept_text::drain() {
  while (!kept_.empty()) {
    piece& first = kept_.front();
    const long n = write_some(first.fd, first.text);
    // If 3 of 10 bytes went, the other 7 stay first.
    if (n >= 0 && static_cast<std::size_t>(n) < first.text.size()) {
      first.text.erase(0, static_cast<std::size_t>(n));
      return false;
    }
    // Gone whole, or failed and dropped.
    kept_.pop_front();
  }
  return true;
}

void kept_text::keep(int fd, std::string_view text) {
  // Only the last piece may grow: "a" for 1, "b" for 2, "c" for 1 stay three pieces, in order.
  if (!kept_.empty() && kept_.back().fd == fd) {
    kept_.back().text.append(text);
  } else {
    kept_.push_back({fd, std::string(text)});
  }
}

std::streambuf* kept_text::swap_buffer(std::ostream& stream, std::streambuf* buffer) {
  const std::ios::iostate state = stream.rdstate();
  std::streambuf* old = stream.rdbuf(buffer);
  // setstate() only adds bits, so this must follow rdbuf(), which resets them.
  stream.setstate(state);
  return old;
}

}  // namespace vantrel
