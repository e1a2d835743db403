// The random levels of the stepped random shapes.
//
// A 32-bit linear congruential generator whose state is one per thread and
// per deliverable: every lfo instance that runs on a thread draws from that
// thread's one sequence, in the order the instances draw. The state starts
// at 1 on each thread and is never reseeded, so the sequence repeats from one
// run to the next (41, 18467, ... on every fresh thread).
#ifndef ZQ_MODULES_LFO_LFO_RANDOM_H
#define ZQ_MODULES_LFO_LFO_RANDOM_H

#include <cstdint>

namespace zq {

// [processing] Advances this thread's state and answers bits 16 to 30 of the
// new state: 0 to 32767.
uint32_t NextRandom();

// [processing] One of the ten levels -0.5, -0.4, ..., 0.4 chosen by the next
// draw; never +0.5.
float NextRandomLevel();

}  // namespace zq

#endif
