// No denormal slowdown: blocks of silence after a loud burst, while tails
// decay towards the subnormal range, cost no more than a small factor of
// blocks of noise. The host keeps calling (it ignores sleep requests), so
// the tail is processed as long as the module lets it ring.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "check.h"
#include "session.h"

namespace zqhost {
namespace validate {

namespace {

const int32_t kBlock = 512;
const double kRate = 44100.0;
const double kFactor = 4.0;          // silence may cost this many times a block of noise
const double kSlackSeconds = 5e-6;   // and this much more, below timer and cache noise
const int kWindow = 32;              // blocks per median
const int kAttempts = 3;

double ThreadSeconds() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

struct Measurement {
    double noise = 0.0;           // median seconds per block of noise
    double worst_silence = 0.0;   // largest window median per block of silence
    double worst_at = 0.0;        // seconds into the silence of that window
    int64_t subnormal = 0;        // subnormal output samples in the silence
    int64_t samples = 0;
    double Ratio() const { return noise > 0.0 ? worst_silence / noise : 0.0; }
    bool Passes() const { return worst_silence <= kFactor * noise + kSlackSeconds; }
};

// Signal-like inputs (default 0) carry the burst; controls stay at their defaults.
Measurement Measure(const CheckContext& context, uint64_t seed, double silence_seconds) {
    zq::host::HostConfig config = MakeConfig(kRate, kBlock);
    config.honour_sleep = false;
    config.record_requests = false;
    Session session(context, config);
    session.Open();
    std::vector<int32_t> signals;
    for (int32_t pin : session.audio_inputs()) {
        if (session.Default(pin) == 0.0f) {
            signals.push_back(pin);
        }
    }
    Rng rng(seed);
    auto fill = [&](Signal signal) {
        session.FillInputs(kBlock, Signal::kSilence, rng, 0.0f);
        for (int32_t pin : signals) {
            FillSignal(session.instance().Block(pin), kBlock, signal, rng, session.position(), 1.0f, 0.0f);
        }
    };
    session.SendStatusAll(zq::kStreaming);
    std::vector<double> noise;
    const int burst = static_cast<int>(kRate / kBlock);  // a second
    for (int b = 0; b < burst; ++b) {
        fill(Signal::kNoise);
        const double start = ThreadSeconds();
        session.Run(kBlock);
        if (b >= burst / 4) {
            noise.push_back(ThreadSeconds() - start);
        }
    }
    session.SendStatusAll(zq::kChangedOnce);
    Measurement m;
    m.noise = Median(noise);
    std::vector<double> window;
    const int blocks = static_cast<int>(silence_seconds * kRate / kBlock);
    for (int b = 0; b < blocks; ++b) {
        fill(Signal::kSilence);
        const double start = ThreadSeconds();
        const OutputStats stats = session.Run(kBlock);
        window.push_back(ThreadSeconds() - start);
        m.subnormal += stats.subnormal;
        m.samples += stats.samples;
        if (static_cast<int>(window.size()) == kWindow) {
            const double median = Median(window);
            if (median > m.worst_silence) {
                m.worst_silence = median;
                m.worst_at = (b + 1 - kWindow) * kBlock / kRate;
            }
            window.clear();
        }
    }
    return m;
}

std::string Micro(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f us", seconds * 1e6);
    return text;
}

CheckResult DenormalCost(const CheckContext& context) {
    const double silence_seconds = 2.0 * Work(context);
    CheckResult result;
    Measurement best;
    bool passed = false;
    // Timing shares the machine with everything else: a pass in any attempt counts.
    for (int attempt = 0; attempt < kAttempts && !passed; ++attempt) {
        const Measurement m = Measure(context, MixSeed(context.seed, 190000u + attempt), silence_seconds);
        if (attempt == 0 || m.Ratio() < best.Ratio()) {
            best = m;
        }
        passed = m.Passes();
    }
    char ratio[32];
    std::snprintf(ratio, sizeof ratio, "%.2f", best.Ratio());
    char where[64];
    std::snprintf(where, sizeof where, " at %.1f s into %.0f s of silence", best.worst_at, silence_seconds);
    result.notes.push_back("block of " + std::to_string(kBlock) + " at 44100 Hz: noise " + Micro(best.noise) +
                           ", worst silence window " + Micro(best.worst_silence) + where);
    result.notes.push_back("subnormal output samples in the silence: " + std::to_string(best.subnormal) + " of " +
                           std::to_string(best.samples) + " (reported only)");
    if (!passed) {
        result.outcome = Outcome::kFailed;
        result.summary = std::string("silence after a burst costs ") + ratio + " times a block of noise (limit " +
                         std::to_string(static_cast<int>(kFactor)) + ")";
    } else {
        result.summary = std::string("silence after a burst costs ") + ratio + " times a block of noise";
    }
    return result;
}

const bool registered = RegisterCheck(
    {"denormal-cost", "blocks of silence after a loud burst cost at most 4 times a block of noise", 3, 60.0,
     DenormalCost});

}  // namespace

}  // namespace validate
}  // namespace zqhost
