// Attacks from outside the program: look-alike system DLLs beside it.
#include "Cases.h"

namespace e2e {

const std::vector<Case>& SecurityCases() {
  static const std::vector<Case> cases = {};
  return cases;
}

}  // namespace e2e
