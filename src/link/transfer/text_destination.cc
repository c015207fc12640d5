/*
 * Converts each block into one reused buffer and hands the wrapped file only what came out.
 */
#include "link/transfer/text_destination.h"

namespace vantrel {

void text_destination::write(std::string_view bytes) {
  received_ += bytes.size();
  file_.count_line_bytes(received_);
  converted_.clear();
  filter_.convert(bytes, converted_);
  // A block of one CR can leave nothing to write yet.
  if (!converted_.empty()) file_.write(converted_);
}

void text_destination::store(outcome_hold& final) {
  converted_.clear();
  filter_.finish(converted_);
  if (!converted_.empty()) file_.write(converted_);
  file_.store(final);
}

}  // namespace vantrel
