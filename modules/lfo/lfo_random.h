// The random levels of the stepped random shapes.
//
// A 32-bit linear congruential generator. In the host application's build
// its state is one per thread and per deliverable: every lfo instance that
// runs on a thread draws from that thread's one sequence, in the order the
// instances draw. The state starts at 1 on each thread and is never
// reseeded, so the sequence repeats from one run to the next (41, 18467, ...
// on every fresh thread).
//
// Built with ZQ_LFO_RANDOM_PER_INSTANCE (the copy in the LV2 bundle, whose
// host may run any number of instances on one thread, where one instance's
// draws must not move another's sequence), the state is the caller's: each
// instance owns one that starts as a fresh thread's does. No thread-local
// storage then, which the dynamic linker would allocate at a thread's first
// draw.
#ifndef ZQ_MODULES_LFO_LFO_RANDOM_H
#define ZQ_MODULES_LFO_LFO_RANDOM_H

#include <cstdint>

namespace zq {

#if defined(ZQ_LFO_RANDOM_PER_INSTANCE)
// An instance's state before its first draw.
const uint32_t kRandomInitialState = 1u;

// [processing] Advances `state` and answers bits 16 to 30 of the new state:
// 0 to 32767.
uint32_t NextRandom(uint32_t* state);

// [processing] One of the ten levels -0.5, -0.4, ..., 0.4 chosen by the next
// draw from `state`; never +0.5.
float NextRandomLevel(uint32_t* state);
#else
// [processing] Advances this thread's state and answers bits 16 to 30 of the
// new state: 0 to 32767.
uint32_t NextRandom();

// [processing] One of the ten levels -0.5, -0.4, ..., 0.4 chosen by the next
// draw; never +0.5.
float NextRandomLevel();
#endif

}  // namespace zq

#endif
