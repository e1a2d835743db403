// A reproducible run of one instance: its rate, block sizes, inputs and
// events follow from a seed alone, so two runs with one seed must give the
// same output whatever else runs beside them.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_SCRIPT_H
#define ZQ_HOST_ZQHOST_VALIDATE_SCRIPT_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "session.h"
#include "signals.h"

namespace zqhost {
namespace validate {

struct ScriptOptions {
    int blocks = 32;
    bool avoid_thread_shared = false;  // never select choices that share state on one thread
    int32_t pin_limit = -1;            // events only to pins below this number (-1: every input)
    int32_t extra_pins_from = -1;      // also status events to pins from here to pin_limit - 1
    bool honour_sleep = true;
    bool null_callback = false;
    int32_t pin_count = -1;            // the host's QueryPinCount answer
    int zero_length_every = 0;         // a run of 0 samples after every n-th block (0: none)
};

// One scripted instance, stepped a block at a time.
class ScriptedRun {
public:
    ScriptedRun(const CheckContext& context, uint64_t seed, const ScriptOptions& options);
    // Runs the next block; false once every block has run.
    bool Step();
    // Every block's samples of every output pin so far.
    const std::vector<float>& output() const { return m_output; }
    const OutputStats& stats() const { return m_stats; }
    Session& session() { return *m_session; }
    std::string Describe() const;  // rate and block size, for notes

private:
    const ModulePromises& m_promises;
    ScriptOptions m_options;
    Rng m_rng;
    double m_rate = 44100.0;
    int32_t m_listed = 0;
    int m_block = 0;
    std::unique_ptr<Session> m_session;
    std::vector<float> m_output;
    OutputStats m_stats;
};

// Runs a whole script and answers its output.
std::vector<float> RunScript(const CheckContext& context, uint64_t seed, const ScriptOptions& options);
// The same on a thread of its own, started for it (fresh thread-local state).
std::vector<float> RunScriptOnFreshThread(const CheckContext& context, uint64_t seed, const ScriptOptions& options);

// -1 when equal bit for bit, else the first differing position.
int64_t FirstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace validate
}  // namespace zqhost

#endif
