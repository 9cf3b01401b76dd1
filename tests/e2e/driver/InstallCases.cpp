#include "Cases.h"
#include "Steps.h"

namespace e2e {

const std::vector<Case>& InstallCases() {
  static const std::vector<Case> cases = {};
  return cases;
}

}  // namespace e2e
