// The processor features the engine's hand-vectorised code is compiled for,
// probed once for the whole engine.
//
// The CRC-32 folds, the AES rounds and the SHA-1 rounds each keep their own list
// of implementations, but they all need the same two answers before choosing:
// does the processor have the instructions, and does the operating system save
// the registers they use across a context switch. The second question is the one
// that is easy to get subtly wrong (CPUID reports AVX-512 on machines whose OS
// never enabled it), so it is answered here, once, and folded into the flags:
// a set flag means the instructions may run, with nothing left to check.
#pragma once

namespace vt {

struct TCpuFeatures {
  bool Ssse3 = false;
  bool Sse41 = false;
  bool Pclmul = false;  // 128-bit carry-less multiply
  bool Aes = false;     // AES round instructions on XMM registers
  bool Sha = false;     // SHA-1/SHA-256 round instructions on XMM registers
  bool Bmi2 = false;    // flag-free shifts and bit extraction on general registers
  // The rest use YMM or ZMM registers, so each is set only when the OS saves
  // them. Vpclmul is the wide carry-less multiply; the processor offers it on
  // YMM with Avx2 and on ZMM with Avx512F, the width is the caller's choice.
  bool Avx2 = false;
  bool Vpclmul = false;
  bool Avx512F = false;
  bool Avx512VL = false;
};

// Probed on the first call from any thread, including from another translation
// unit's static initialiser; all false on processors other than x86.
const TCpuFeatures& CpuFeatures() noexcept;

}  // namespace vt
