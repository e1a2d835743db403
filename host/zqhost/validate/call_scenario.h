// A seeded run of one instance for the checks that watch each call into the
// module (allocations, locks, guard zones): blocks of the listed sizes, input
// signals, status and Enum events inside the blocks, sleeps and wake-ups. It
// drives its instance through a Session, as every check does, with the
// host's request list off and blocks at varying offsets. Everything the host
// side allocates (events, signals) is prepared between blocks, so that only
// the module runs during a block.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_CALL_SCENARIO_H
#define ZQ_HOST_ZQHOST_VALIDATE_CALL_SCENARIO_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "session.h"
#include "signals.h"
#include "zq_host.h"

namespace zqhost {
namespace validate {

struct ScenarioOptions {
    double sample_rate = 44100.0;
    std::vector<int32_t> blocks;  // sizes taken in turn; 0: a random size
    uint64_t seed = 1;
    int32_t steps = 200;          // blocks run after the warm-up
    bool vary_offsets = false;    // blocks at nonzero buffer offsets, some ending at the block's end
    int32_t guard_samples = 0;
};

struct StepReport {
    int64_t step = 0;
    int32_t offset = 0;         // buffer offset of the block
    int32_t n = 0;              // samples
    int32_t events = 0;         // events scheduled inside it
    bool ran = false;           // false: skipped asleep
};

class CallScenario {
public:
    // Creates (not opens) the instance; null with `error` set on failure.
    static std::unique_ptr<CallScenario> Create(const CheckContext& context, const ScenarioOptions& options,
                                                std::string* error);

    zq::host::Instance& instance() { return m_session->instance(); }
    const std::vector<int32_t>& audio_inputs() const { return m_session->audio_inputs(); }
    const std::vector<int32_t>& outputs() const { return m_session->outputs(); }
    int32_t max_block() const { return m_max_block; }

    void Open();
    // Every Enum choice of every Enum input in turn, each long enough (and
    // with the inputs high enough) for the code paths it selects to run,
    // random draws included; then every input status. Lazily set up
    // per-thread state is touched here.
    void WarmUp();
    // One block of the run: its events and input signals are prepared
    // first, then the block runs.
    StepReport Step();

    int64_t events_sent() const { return m_events_sent; }
    int64_t samples_run() const { return m_samples_run; }
    int64_t blocks_skipped() const { return m_blocks_skipped; }

private:
    CallScenario() = default;
    int32_t NextSize();
    void ScheduleEvent(uint32_t time);

    ScenarioOptions m_options;
    std::unique_ptr<Session> m_session;
    Rng m_rng{1};
    int32_t m_max_block = 4096;
    std::vector<int32_t> m_enums;                              // Enum inputs with a choice list
    std::vector<std::vector<zq::host::EnumChoice>> m_choices;  // per entry of m_enums
    size_t m_next_size = 0;
    int64_t m_step = 0;
    int64_t m_events_sent = 0;
    int64_t m_samples_run = 0;
    int64_t m_blocks_skipped = 0;
};

// The rounds a check runs: every listed rate, `repeat` seeds each.
struct ScenarioRound {
    double sample_rate;
    uint64_t seed;
};
std::vector<ScenarioRound> Rounds(const CheckContext& context, uint64_t salt);

// Blocks per round for the strictness.
int32_t StepsFor(const CheckContext& context);

}  // namespace validate
}  // namespace zqhost

#endif
