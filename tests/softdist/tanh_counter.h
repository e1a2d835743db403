// Calls of tanh made in this process since the last reset, the loaded
// deliverable's included (Linux: tanh_counter.cpp interposes the symbol).
#ifndef SOFTDIST_TANH_COUNTER_H
#define SOFTDIST_TANH_COUNTER_H

#include <cstdint>

int64_t TanhCalls();
void ResetTanhCalls();

#endif
