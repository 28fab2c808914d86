#pragma once
// A hint to the processor that the caller is spinning on a shared variable:
// it frees the core's resources for a sibling thread and avoids a memory-order
// stall when the variable finally changes.

namespace zem::cpu {

inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  asm volatile("yield");
#endif
}

}  // namespace zem::cpu
