/*
 * Builds and throws the failure that ends a run; the object is escaped on the way in, the reason
 * is not.
 */
#include "link/base/failure.h"

#include <utility>

#include "link/base/exit_status.h"
#include "link/base/message.h"

namespace vantrel {

void fail(std::string_view object, std::string reason, int status) {
  throw failure{shown(object), std::move(reason), status};
}

void refuse(std::string_view object, std::string reason) {
  fail(object, std::move(reason), exit_status::setup);
}

}  // namespace vantrel
