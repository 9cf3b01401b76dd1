// What the Windows check programs print: one "[OK  ]" or "[FAIL]" line per
// check on standard output (written with WriteFile, so Wine's console passes
// the bytes through as they are), and a count of the failures for the exit
// status.
#pragma once

#include <windows.h>

#include <string>

namespace checks {

inline int failures = 0;

inline void Say(const std::string& line) {
  const std::string text = line + "\n";
  DWORD written = 0;
  ::WriteFile(::GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

inline void Check(bool ok, const std::string& what) {
  if (!ok) ++failures;
  Say(std::string(ok ? "[OK  ] " : "[FAIL] ") + what);
}

inline void CheckEqual(const std::string& actual, const std::string& expected, const std::string& what) {
  Check(actual == expected,
        what + " = \"" + actual + "\"" + (actual == expected ? "" : ", expected \"" + expected + "\""));
}

// The closing line and the exit status.
inline int Verdict() {
  Say(failures == 0 ? "all checks held" : std::to_string(failures) + " checks failed");
  return failures == 0 ? 0 : 1;
}

}  // namespace checks
