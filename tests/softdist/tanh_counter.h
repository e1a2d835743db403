// Calls of tanh made in this process since the last reset, the loaded
// deliverable's included (Linux: tanh_counter.cpp interposes the symbol).
#ifndef ZQ_TESTS_SOFTDIST_TANH_COUNTER_H
#define ZQ_TESTS_SOFTDIST_TANH_COUNTER_H

#include <cstdint>

int64_t TanhCalls();
void ResetTanhCalls();

#endif
