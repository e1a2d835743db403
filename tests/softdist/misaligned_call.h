// Calls a cdecl function with the stack misaligned, as a 32-bit Windows host
// may: it only promises 4-byte alignment. i686 Windows only.
#ifndef ZQ_TESTS_SOFTDIST_MISALIGNED_CALL_H
#define ZQ_TESTS_SOFTDIST_MISALIGNED_CALL_H

#include <cstdint>

#if defined(_WIN32) && defined(__i386__)
#define ZQ_TEST_MISALIGNED_CALLS 1

// Calls `function` with the `count` argument words at `arguments`, the stack
// pointer at its entry `misalign` bytes (0 to 31) past a 32-byte boundary,
// plus the 4 of the return address. Answers what `function` answers in eax.
extern "C" uint32_t CallWithStackOffset(const void* function, const uint32_t* arguments, int32_t count,
                                        int32_t misalign);

#endif

#endif
