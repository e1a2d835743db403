// ReverbEngine: the reverb's stereo network of eight parallel lowpass-feedback
// combs and four series all-passes per channel. A plain object with no host
// knowledge; the reverb module embeds it by value and drives it through the
// setters, run, clearDelays and isSilent.
//
// All delay storage lives inside the object (about 100 KB), and the filters'
// buffer pointers point into it, so an engine is never copied or moved.
#ifndef ZQ_MODULES_REVERB_REVERB_ENGINE_H
#define ZQ_MODULES_REVERB_REVERB_ENGINE_H

#include <cstdint>
#include <cstring>

namespace zq {

// Replaces x by 0 when its exponent bits are all zero (subnormals and -0).
// An exponent test only: the floating-point unit's modes are never touched.
inline void flushDenormal(float& x) {
    constexpr uint32_t kDenormalMask = 0x7F800000u;
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    if ((bits & kDenormalMask) == 0) {
        x = 0.0f;
    }
}

class CombFilter {
public:
    // One sample in, the delayed sample out (the value read before the write).
    float step(float x) {
        float y = buffer[position];
        flushDenormal(y);
        lowpassState = y * inputCoeff + lowpassState * stateCoeff;
        flushDenormal(lowpassState);
        buffer[position] = x + lowpassState * feedback;
        if (++position >= length) {
            position = 0;
        }
        return y;
    }

    float feedback = 0.0f;
    float lowpassState = 0.0f;  // one-pole lowpass inside the feedback path
    float stateCoeff = 0.0f;    // weight of lowpassState
    float inputCoeff = 0.0f;    // weight of the delayed sample
    float* buffer = nullptr;    // delay array inside the owning engine
    int32_t length = 0;         // samples
    int32_t position = 0;       // 0 .. length - 1
};

class AllpassFilter {
public:
    float step(float x) {
        float b = buffer[position];
        flushDenormal(b);
        const float y = b - x;
        buffer[position] = x + b * feedback;
        if (++position >= length) {
            position = 0;
        }
        return y;
    }

    float feedback = 0.0f;
    float* buffer = nullptr;  // delay array inside the owning engine
    int32_t length = 0;       // samples
    int32_t position = 0;     // 0 .. length - 1
};

class ReverbEngine {
public:
    static constexpr int kNumCombs = 8;
    static constexpr int kNumAllpasses = 4;

    // Delay lengths in samples, fixed whatever the sample rate. Each right
    // line is its left line plus the stereo spread.
    static constexpr int32_t kStereoSpread = 23;
    static constexpr int32_t kCombLengthsLeft[kNumCombs] = {1116, 1188, 1277, 1356,
                                                            1422, 1491, 1557, 1617};
    static constexpr int32_t kAllpassLengthsLeft[kNumAllpasses] = {556, 441, 341, 225};

    static constexpr float kFixedGain = 0.015f;        // input gain while running
    static constexpr float kFrozenGain = 0.0f;         // input gain while frozen
    static constexpr float kFreezeThreshold = 0.5f;    // frozen when mode >= this
    static constexpr float kFrozenFeedback = 1.0f;     // comb feedback while frozen
    static constexpr float kFrozenDamp = 0.0f;         // comb damping while frozen
    static constexpr float kAllpassFeedback = 0.5f;
    static constexpr float kWetScale = 3.0f;
    static constexpr float kDryScale = 2.0f;
    static constexpr float kDampScale = 0.4f;
    static constexpr float kRoomScale = 0.28f;
    static constexpr float kRoomOffset = 0.7f;
    static constexpr float kInitialWet = 0.33333334f;  // one third, as a float
    static constexpr float kInitialRoom = 0.5f;
    static constexpr float kInitialDry = 0.0f;
    static constexpr float kInitialDamp = 0.5f;
    static constexpr float kInitialWidth = 1.0f;
    static constexpr float kInitialMode = 0.0f;
    static constexpr float kSilenceBound = 1e-8f;      // isSilent: |levelSum| below this

    ReverbEngine();
    ReverbEngine(const ReverbEngine&) = delete;
    ReverbEngine& operator=(const ReverbEngine&) = delete;
    ReverbEngine(ReverbEngine&&) = delete;
    ReverbEngine& operator=(ReverbEngine&&) = delete;

    // Setters take normalised values (0 to 1); all but setDry recompute the
    // derived values through update.
    void setRoomSize(float value);
    void setDamp(float value);
    void setWet(float value);
    void setDry(float value);
    void setWidth(float value);
    void setMode(float value);  // 0 runs, 0.5 or more freezes
    void update();

    // Zeroes all 24 delay arrays unless frozen. Lowpass states and positions
    // stay as they are.
    void clearDelays();

    // Processes n samples, replacing outL and outR. inL and inR are only read
    // and may be the same array (mono input); an output may also be the very
    // array of an input (in place), but no array may partly overlap another.
    // n <= 0 only resets levelSum. Runs the fastest form the processor and
    // the operating system support (fastestPath); every form gives the bits
    // of runReference.
    void run(const float* inL, const float* inR, float* outL, float* outR, int32_t n);

    // The plain per-sample form of run, kept as the reference that any faster
    // form must match bit for bit: outputs, levelSum and the state afterwards.
    void runReference(const float* inL, const float* inR, float* outL, float* outR, int32_t n);

    // The fast forms of run, vectorised across time in chunks shorter than the
    // shortest delay line, 4, 8 or 16 samples to a vector. Public so that
    // tests and benchmarks can compare each path with runReference. A form
    // MUST only be called where supports(its path) is true.
    enum class Path { kSse2, kAvx2, kAvx512 };
    void runSse2(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    void runAvx2(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    void runAvx512(const float* inL, const float* inR, float* outL, float* outR, int32_t n);
    // Whether this processor, with this operating system saving its
    // registers, runs the path. SSE2 is everywhere we build for.
    static bool supports(Path path);
    static Path fastestPath();

    // True when the last run's levelSum lies strictly within ±kSilenceBound.
    bool isSilent() const;

    // Every field starts defined: the constructor's setters call update,
    // which reads fields that no setter has written yet.
    float gain = 0.0f;             // kFixedGain, or kFrozenGain while frozen
    float roomSize = 0.0f;         // comb feedback chosen by the user, scaled
    float feedbackInForce = 0.0f;  // roomSize, or kFrozenFeedback while frozen
    float damp = 0.0f;             // damping chosen by the user, scaled
    float dampInForce = 0.0f;      // damp, or kFrozenDamp while frozen
    float wet = 0.0f;
    float wetDirect = 0.0f;        // same-side wet gain
    float wetCross = 0.0f;         // cross-side wet gain
    float dry = 0.0f;
    float width = 0.0f;            // 0 to 1
    float mode = 0.0f;             // frozen while >= kFreezeThreshold
    // Signed sum over the last run of every scaled input sample and every
    // output sample; the module's sleep logic reads it through isSilent.
    float levelSum = 0.0f;

    CombFilter combsLeft[kNumCombs];
    CombFilter combsRight[kNumCombs];
    AllpassFilter allpassesLeft[kNumAllpasses];
    AllpassFilter allpassesRight[kNumAllpasses];

    // Delay storage, in this order; cleared by the constructor.
    float comb1Left[kCombLengthsLeft[0]];
    float comb1Right[kCombLengthsLeft[0] + kStereoSpread];
    float comb2Left[kCombLengthsLeft[1]];
    float comb2Right[kCombLengthsLeft[1] + kStereoSpread];
    float comb3Left[kCombLengthsLeft[2]];
    float comb3Right[kCombLengthsLeft[2] + kStereoSpread];
    float comb4Left[kCombLengthsLeft[3]];
    float comb4Right[kCombLengthsLeft[3] + kStereoSpread];
    float comb5Left[kCombLengthsLeft[4]];
    float comb5Right[kCombLengthsLeft[4] + kStereoSpread];
    float comb6Left[kCombLengthsLeft[5]];
    float comb6Right[kCombLengthsLeft[5] + kStereoSpread];
    float comb7Left[kCombLengthsLeft[6]];
    float comb7Right[kCombLengthsLeft[6] + kStereoSpread];
    float comb8Left[kCombLengthsLeft[7]];
    float comb8Right[kCombLengthsLeft[7] + kStereoSpread];
    float allpass1Left[kAllpassLengthsLeft[0]];
    float allpass1Right[kAllpassLengthsLeft[0] + kStereoSpread];
    float allpass2Left[kAllpassLengthsLeft[1]];
    float allpass2Right[kAllpassLengthsLeft[1] + kStereoSpread];
    float allpass3Left[kAllpassLengthsLeft[2]];
    float allpass3Right[kAllpassLengthsLeft[2] + kStereoSpread];
    float allpass4Left[kAllpassLengthsLeft[3]];
    float allpass4Right[kAllpassLengthsLeft[3] + kStereoSpread];

    // Scratch of the fast forms, rewritten by every chunk; none of it is state.
    // A chunk never exceeds the shortest delay (225, all-pass 4 left), so no
    // line reads within a chunk what that chunk writes. Multiple of 16 samples.
    static constexpr int32_t kChunkSamples = 224;
    static constexpr int kNumCombLines = 2 * kNumCombs;
    // A comb line that wraps within a chunk is worked on here, in one piece,
    // in line order (left then right).
    float chunkWrap[kNumCombLines][kChunkSamples];
    // Where the vector registers are too few to keep a block's values, the
    // chunk's values wait here between the stages of the work, from its
    // first 64-byte boundary on: per sample the 16 combs' lowpass rows
    // (y * inputCoeff, then the new states); the scaled inputs x; each
    // side's comb sums, then all-pass outputs; a block's transpose half way.
    static constexpr int32_t kChunkRowSamples = kChunkSamples * kNumCombLines;
    static constexpr int32_t kStageSamples =
        kChunkRowSamples + 3 * kChunkSamples + kNumCombLines * kNumCombLines;
    static constexpr int kStageSlack = 16;  // room to start on a 64-byte boundary
    float chunkStages[kStageSamples + kStageSlack];
    Path path = Path::kSse2;  // the form run takes, chosen once at construction

private:
    bool isFrozen() const { return mode >= kFreezeThreshold; }
};

}  // namespace zq

#endif
