/*
 * Words the failure that closing the link reports for dropped output.
 */
#include "link/line/link_streams.h"

#include "link/base/message.h"

namespace vantrel {

std::string held_output(std::chrono::milliseconds timeout) {
  return "the line held its output for " + seconds_text(timeout);
}

}  // namespace vantrel
