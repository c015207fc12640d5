/*
 * Reports a failed store with how much of the file had come.
 */
#include "link/store/destination.h"

#include "link/base/exit_status.h"
#include "link/base/failure.h"
#include "link/base/message.h"

namespace vantrel {

void destination::cannot_store(const std::string& reason, std::size_t received) const {
  // A set line_bytes_ wins over RECEIVED, even at zero.
  fail(path_, reason + " after " + byte_count(line_bytes_.value_or(received)) + " of the file",
       exit_status::store);
}

}  // namespace vantrel
