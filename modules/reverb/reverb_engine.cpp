/*
 * Runs a stereo reverb: both inputs are summed into one scaled signal that feeds eight parallel
 * combs per channel, and each channel's comb sum passes through four all-passes in series before
 * the wet and dry mix. The setters store scaled values, which update turns into mix gains and the
 * coefficients copied into every comb. run hands a block to the form chosen at construction, while
 * runReference spells out the arithmetic sample by sample. The block's levelSum is what isSilent
 * tests afterwards.
 */
#include "reverb_engine.h"

#include <cstring>
#include <initializer_list>

namespace zq {

namespace {

constexpr int32_t kStorageSamples = 25450;

// A left and right pair takes twice the left length plus the spread, so the first comb pair takes
// 2 * 1116 + 23 = 2255. The combs add up to 22232 and the all-passes to 3218, together 25450.
constexpr int32_t storageSamples() {
    int32_t total = 0;
    for (int i = 0; i < ReverbEngine::kNumCombs; ++i) {
        total += 2 * ReverbEngine::kCombLengthsLeft[i] + ReverbEngine::kStereoSpread;
    }
    for (int i = 0; i < ReverbEngine::kNumAllpasses; ++i) {
        total += 2 * ReverbEngine::kAllpassLengthsLeft[i] + ReverbEngine::kStereoSpread;
    }
    return total;
}

static_assert(storageSamples() == kStorageSamples, "delay lengths out of step with the storage");

}  // namespace

ReverbEngine::ReverbEngine() {
    float* const combLeftArrays[kNumCombs] = {comb1Left, comb2Left, comb3Left, comb4Left,
                                              comb5Left, comb6Left, comb7Left, comb8Left};
    float* const combRightArrays[kNumCombs] = {comb1Right, comb2Right, comb3Right, comb4Right,
                                               comb5Right, comb6Right, comb7Right, comb8Right};
    float* const allpassLeftArrays[kNumAllpasses] = {allpass1Left, allpass2Left, allpass3Left,
                                                     allpass4Left};
    float* const allpassRightArrays[kNumAllpasses] = {allpass1Right, allpass2Right,
                                                      allpass3Right, allpass4Right};
    for (int i = 0; i < kNumCombs; ++i) {
        CombFilter& left = combsLeft[i];
        CombFilter& right = combsRight[i];
        left.lowpassState = right.lowpassState = 0.0f;
        left.position = right.position = 0;
        left.buffer = combLeftArrays[i];
        right.buffer = combRightArrays[i];
        left.length = kCombLengthsLeft[i];
        right.length = kCombLengthsLeft[i] + kStereoSpread;
    }
    for (int i = 0; i < kNumAllpasses; ++i) {
        AllpassFilter& left = allpassesLeft[i];
        AllpassFilter& right = allpassesRight[i];
        left.position = right.position = 0;
        left.buffer = allpassLeftArrays[i];
        right.buffer = allpassRightArrays[i];
        left.length = kAllpassLengthsLeft[i];
        right.length = kAllpassLengthsLeft[i] + kStereoSpread;
        left.feedback = right.feedback = kAllpassFeedback;
    }
    // Each of these setters except setDry runs update, at first with some fields still zero; the
    // derived values are complete only after the last one.
    setWet(kInitialWet);
    setRoomSize(kInitialRoom);
    setDry(kInitialDry);
    setDamp(kInitialDamp);
    setWidth(kInitialWidth);
    setMode(kInitialMode);
    // Needs the buffer pointers and lengths bound above. It also relies on kInitialMode being
    // below the freeze threshold: the arrays have no initialiser, and a frozen engine would skip
    // clearing them.
    clearDelays();
    path = fastestPath();
}

void ReverbEngine::setRoomSize(float value) {
    // Maps 0, 0.5 and 1 to comb feedbacks of 0.7, 0.84 and 0.98. Staying below 1 is what lets the
    // tail decay.
    roomSize = value * kRoomScale + kRoomOffset;
    update();
}

void ReverbEngine::setDamp(float value) {
    damp = value * kDampScale;
    update();
}

void ReverbEngine::setWet(float value) {
    wet = value * kWetScale;
    update();
}

void ReverbEngine::setDry(float value) {
    // No update here, because dry enters no derived value and is read directly in the mix.
    dry = value * kDryScale;
}

void ReverbEngine::setWidth(float value) {
    width = value;
    update();
}

void ReverbEngine::setMode(float value) {
    mode = value;
    update();
}

void ReverbEngine::update() {
    // The two gains always share out wet: width 1 gives wet and 0, width 0 gives half of wet to
    // each, which makes the wet signal mono.
    wetDirect = wet * (width / 2.0f + 0.5f);
    wetCross = wet * ((1.0f - width) / 2.0f);
    if (isFrozen()) {
        // With feedback 1, damping 0 and input gain 0, each comb writes back the sample it has
        // just read, so its contents circulate without decay.
        feedbackInForce = kFrozenFeedback;
        dampInForce = kFrozenDamp;
        gain = kFrozenGain;
    } else {
        feedbackInForce = roomSize;
        dampInForce = damp;
        gain = kFixedGain;
    }
    for (CombFilter* combs : {combsLeft, combsRight}) {
        for (int i = 0; i < kNumCombs; ++i) {
            combs[i].feedback = feedbackInForce;
            combs[i].stateCoeff = dampInForce;
            // The two weights add up to 1, so the lowpass passes a constant level unchanged and
            // feedback alone sets how fast it decays.
            combs[i].inputCoeff = 1.0f - dampInForce;
        }
    }
}

void ReverbEngine::clearDelays() {
    // A frozen network keeps its held tail.
    if (isFrozen()) {
        return;
    }
    for (int i = 0; i < kNumCombs; ++i) {
        for (const CombFilter* comb : {&combsLeft[i], &combsRight[i]}) {
            std::memset(comb->buffer, 0, sizeof(float) * static_cast<size_t>(comb->length));
        }
    }
    for (int i = 0; i < kNumAllpasses; ++i) {
        for (const AllpassFilter* allpass : {&allpassesLeft[i], &allpassesRight[i]}) {
            std::memset(allpass->buffer, 0, sizeof(float) * static_cast<size_t>(allpass->length));
        }
    }
}

void ReverbEngine::run(const float* inL, const float* inR, float* outL, float* outR, int32_t n) {
    switch (path) {
    case Path::kAvx512:
        runAvx512(inL, inR, outL, outR, n);
        return;
    case Path::kAvx2:
        runAvx2(inL, inR, outL, outR, n);
        return;
    case Path::kSse2:
        break;
    }
    runSse2(inL, inR, outL, outR, n);
}

bool ReverbEngine::supports(Path path) {
    // Each feature test is also true only where the operating system saves
    // the registers the feature uses (the AVX-512 ones in 32-bit mode too).
    __builtin_cpu_init();
    switch (path) {
    case Path::kAvx512:
        return __builtin_cpu_supports("avx512f") != 0 && __builtin_cpu_supports("avx512dq") != 0;
    case Path::kAvx2:
        return __builtin_cpu_supports("avx2") != 0;
    case Path::kSse2:
        break;
    }
    return true;
}

ReverbEngine::Path ReverbEngine::fastestPath() {
    // Widest vectors first, since the first supported path wins.
    for (Path fastest : {Path::kAvx512, Path::kAvx2}) {
        if (supports(fastest)) {
            return fastest;
        }
    }
    return Path::kSse2;
}

void ReverbEngine::runReference(const float* inL, const float* inR, float* outL, float* outR,
                                int32_t n) {
    levelSum = 0.0f;
    for (int32_t i = 0; i < n; ++i) {
        // Both inputs are read before either output is written.
        const float left = inL[i];
        const float right = inR[i];
        // One mono signal drives both channels, so their wet parts differ only through the longer
        // right delay lines.
        const float x = (left + right) * gain;
        levelSum += x;

        float accL = combsLeft[0].step(x);
        // Float addition rounds, so the order of the combs is part of the result that the fast
        // forms must match.
        for (int c = 1; c < kNumCombs; ++c) {
            accL += combsLeft[c].step(x);
        }
        float accR = combsRight[0].step(x);
        for (int c = 1; c < kNumCombs; ++c) {
            accR += combsRight[c].step(x);
        }
        for (int a = 0; a < kNumAllpasses; ++a) {
            accL = allpassesLeft[a].step(accL);
        }
        for (int a = 0; a < kNumAllpasses; ++a) {
            accR = allpassesRight[a].step(accR);
        }

        // Each side's mix needs the other side's finished all-pass output, so both chains run
        // before this point.
        const float yL = accL * wetDirect + accR * wetCross + left * dry;
        const float yR = accR * wetDirect + accL * wetCross + right * dry;
        outL[i] = yL;
        outR[i] = yR;
        levelSum += yL;
        levelSum += yR;
    }
}

bool ReverbEngine::isSilent() const {
    // Both comparisons are false for a sum that is not a number, so such a block never counts as
    // silent.
    return levelSum > -kSilenceBound && levelSum < kSilenceBound;
}

}  // namespace zq
