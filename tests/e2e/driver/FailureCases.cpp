// Runs that fail or are cancelled: what the page tells, and that nothing after the failure
// is registered.
#include "Cases.h"

namespace e2e {

const std::vector<Case>& FailureCases() {
  static const std::vector<Case> cases = {};
  return cases;
}

}  // namespace e2e
