// The product's launch at the end of the setup, run for real under Wine: the way through
// the desktop's shell against a fake shell, and what the real desktop offers.
#pragma once

#include <string>

namespace checks {

void CheckProductLaunch(const std::string& work);

}  // namespace checks
