// One fuzzed host session: the fuzzer's bytes choose the host's answers,
// the dispatcher commands, the events, the block sizes and the input samples
// that drive one instance of a deliverable from creation to Close.
//
// The session keeps the host's side of the contract: every `ptr` argument is
// a valid area, no DeferredCall or DeferredMemberCall event is sent (their
// targets would have to be the module's own), Open comes before any block or
// event, events are never due before the clock already processed, and
// version 2 stretches lie inside the host's blocks. Anything that breaks is
// then the module's or the framework's fault.
//
// Deterministic: the session reads no clock and no global state of its own,
// so an input that fails once fails again when run alone. Only what a
// deliverable keeps itself (the lfo's per-thread random generator) survives
// from one input to the next.
#ifndef ZQ_TESTS_FUZZ_FUZZ_SESSION_H
#define ZQ_TESTS_FUZZ_FUZZ_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>

#include "zq_host.h"

namespace zqfuzz {

// Loads the deliverable named by the environment variable `env_name`, or
// `default_path` without it; aborts with a message when it cannot be loaded
// or has another interface version than `version` (0: any).
std::shared_ptr<zq::host::Library> LoadModule(const char* env_name, const char* default_path,
                                            int version);

// Runs one session; aborts (a crash for the fuzzer) when the deliverable
// breaks one of the host-visible rules the session checks: no sample written
// past the block in an output, no input block written, a consistent
// ProcessRoutineInfo.
void RunSession(const std::shared_ptr<zq::host::Library>& library, const uint8_t* data, size_t size);

}  // namespace zqfuzz

#endif
