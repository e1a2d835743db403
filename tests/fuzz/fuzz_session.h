// One fuzzed host session: the fuzzer's bytes choose the host's answers, the
// dispatcher commands, the events, the block sizes and the input samples
// that drive one instance of a module, now and then a second one interleaved
// with it, from creation to Close.
//
// The session keeps the host's side of the contract: every `ptr` argument is
// a valid area, Open comes before any block or event, events are never due
// before the clock already processed, version 2 stretches lie inside the
// host's blocks, and DeferredCall and DeferredMemberCall events carry only
// targets the module made itself (the framework's probe hands them out).
// Two breaches are made on purpose, because the version 1 framework must
// cope with them: blocks of no samples or fewer, and events added for a time
// already processed; the framework then reports the broken precondition,
// and the session expects exactly those reports. It also answers
// QueryPinCount with any int32 value, negative ones and more pins than a pin
// array holds included.
//
// What it checks, after every call into the module:
// - every output sample inside the stretch is finite while every input
//   sample and control is within the finite-output rule
//   (host/library/finite_output_rule.h), unless an earlier value outside it reached
//   a module that keeps a NaN by design (its data file's "nan_kept");
// - no output sample is kNeverWritten (allocations.h): memory the module
//   never wrote;
// - nothing outside the stretch written in an output block, input blocks
//   unchanged, and the blocks the module has no pin on (pins the host holds
//   beyond the described ones, non-Audio pins) untouched;
// - every failed check the framework reports was provoked by the session;
// - the answers of the dispatcher and the exports: Close answers 1, pin and
//   module properties, ProcessRoutineInfo, the version 1 clock after a block.
// A failed check aborts with a message starting "fuzz: ", a crash for the
// fuzzer.
//
// Deterministic: every input runs on a thread of its own that ends with it,
// and the session reads no clock and no global state, so an input that
// fails once fails again when run alone (the lfo's per-thread random
// generator starts afresh for each input).
#ifndef ZQ_TESTS_FUZZ_FUZZ_SESSION_H
#define ZQ_TESTS_FUZZ_FUZZ_SESSION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "zq_host.h"

namespace zqfuzz {

// A loaded module and what its data file says the session must allow.
struct FuzzedModule {
    std::shared_ptr<zq::host::Library> library;
    bool keeps_nan = false;  // a NaN that reached it may stay, by design
};

// Loads the module at `path` and its data file; aborts with a message when
// either cannot be read or the module has another interface version than
// `version` (0: any).
FuzzedModule LoadModule(const std::string& path, int version);

// The path in the environment variable `env_name`, or `default_path`.
std::string ModulePath(const char* env_name, const char* default_path);

// Runs one session on a fresh thread and waits for it.
void RunSession(const FuzzedModule& module, const uint8_t* data, size_t size);

}  // namespace zqfuzz

#endif
