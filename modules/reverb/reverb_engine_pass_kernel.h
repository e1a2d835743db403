// The pass form of the fast run: the kernel for the forms that keep few
// vectors in registers (SSE2 everywhere, AVX2 in 32-bit mode), where it is
// faster than reverb_engine_kernel.h's: each pass over the chunk keeps few
// vectors live. Written once over a vector type, like that kernel, and under
// the same rules (internal linkage, no inline function of the engine's
// header or of the standard library called).
//
// Each sample's float operations are those of runReference, in its order;
// only the order of work across the samples of a chunk changes:
//   1. x for the chunk;
//   2. per comb, its reads (flushed) and the comb sums in index order,
//      vectorised across time, W combs per pass over the chunk; the reads
//      turned to one row of 16 per sample, as y * inputCoeff;
//   3. the four all-passes of a side in series, vectorised across time;
//   4. the output mix;
//   5. in one pass, block by block: the lowpass recurrences, serial in time
//      with the 16 combs side by side, the new states left in the rows;
//      levelSum, serial in the reference order; the states turned back to
//      lines, and the write values x + lowpassState * feedback computed
//      there across time and stored. The two serial chains overlap each
//      other and the stores.
// All of it is exact because a chunk is shorter than every delay line: no
// line reads within a chunk what that chunk writes, so the outputs do not
// wait for the chunk's own lowpass states. The chunk's values wait between
// the passes in the engine's stage scratch.
#ifndef ZQ_MODULES_REVERB_REVERB_ENGINE_PASS_KERNEL_H
#define ZQ_MODULES_REVERB_REVERB_ENGINE_PASS_KERNEL_H

#include "reverb_engine_kernel.h"

#include <cstdint>
#include <cstring>

namespace zq {
namespace {

// V is a vector type of reverb_engine_kernel.h; this kernel uses its kWidth
// (at most 8), T, load, store, add, sub, mul, set1, flush and transpose.
template <class V>
class PassRun {
    using T = typename V::T;
    static constexpr int W = V::kWidth;
    static constexpr int kGroups = kCombLines / W;
    static_assert(kChunk % W == 0, "chunk not a whole number of vectors");
    static_assert(ReverbEngine::kNumCombs % W == 0, "combs not a whole number of vectors");

public:
    static void run(ReverbEngine& e, const float* inL, const float* inR, float* outL,
                    float* outR, int32_t n) {
        float levelSum = 0.0f;
        while (n > 0) {
            const int32_t m = n < kChunk ? n : kChunk;
            levelSum = chunk(e, inL, inR, outL, outR, m, levelSum);
            inL += m;
            inR += m;
            outL += m;
            outR += m;
            n -= m;
        }
        e.levelSum = levelSum;
    }

private:
    static CombFilter& comb(ReverbEngine& e, int line) {
        return line < ReverbEngine::kNumCombs ? e.combsLeft[line]
                                              : e.combsRight[line - ReverbEngine::kNumCombs];
    }

    // One chunk of m samples; returns levelSum carried on over it.
    static float chunk(ReverbEngine& e, const float* inL, const float* inR, float* outL,
                       float* outR, int32_t m, float levelSum) {
        float* const lowpass = stageScratch(e);
        float* const xs = lowpass + ReverbEngine::kChunkRowSamples;
        float* const chunkLeft = xs + kChunk;
        float* const chunkRight = chunkLeft + kChunk;
        const int32_t whole = m - m % W;

        // 1. x = (inL + inR) * gain.
        {
            const T gain = V::set1(e.gain);
            for (int32_t t = 0; t < whole; t += W) {
                V::store(xs + t, V::mul(V::add(V::load(inL + t), V::load(inR + t)), gain));
            }
            for (int32_t t = whole; t < m; ++t) {
                xs[t] = (inL[t] + inR[t]) * e.gain;
            }
        }

        // Where each comb line's m samples lie: in place, or a wrapped line
        // gathered into its scratch row.
        float* lines[kCombLines];
        for (int c = 0; c < kCombLines; ++c) {
            CombFilter& f = comb(e, c);
            const int32_t room = f.length - f.position;
            if (room >= m) {
                lines[c] = f.buffer + f.position;
            } else {
                lines[c] = e.chunkWrap[c];
                std::memcpy(lines[c], f.buffer + f.position, sizeof(float) * room);
                std::memcpy(lines[c] + room, f.buffer, sizeof(float) * (m - room));
            }
        }

        // 2. Reads and comb sums, per side, W combs at a time: each group
        // after the first adds its reads to the sums the groups before it
        // left, so every sum keeps the comb order, and few vectors are live.
        Coefficients k;
        for (int c = 0; c < kCombLines; ++c) {
            const CombFilter& f = comb(e, c);
            k.state[c] = f.lowpassState;
            k.stateCoeff[c] = f.stateCoeff;
            k.inputCoeff[c] = f.inputCoeff;
            for (int i = 0; i < W; ++i) {
                k.feedback[c][i] = f.feedback;
            }
        }
        for (int side = 0; side < 2; ++side) {
            float* const* sideLines = lines + side * ReverbEngine::kNumCombs;
            float* const sums = side == 0 ? chunkLeft : chunkRight;
            float* const sideLowpass = lowpass + side * ReverbEngine::kNumCombs;
            for (int g = 0; g < ReverbEngine::kNumCombs; g += W) {
                for (int32_t t = 0; t < whole; t += W) {
                    T y[W];
                    for (int c = 0; c < W; ++c) {
                        y[c] = V::flush(V::load(sideLines[g + c] + t));
                    }
                    T sum = g == 0 ? y[0] : V::add(V::load(sums + t), y[0]);
                    for (int c = 1; c < W; ++c) {
                        sum = V::add(sum, y[c]);
                    }
                    V::store(sums + t, sum);
                    V::transpose(y);
                    const T inputCoeff = aligned(k.inputCoeff + side * ReverbEngine::kNumCombs + g);
                    for (int s = 0; s < W; ++s) {
                        *reinterpret_cast<T*>(sideLowpass + (t + s) * kCombLines + g) = V::mul(y[s], inputCoeff);
                    }
                }
            }
            for (int32_t t = whole; t < m; ++t) {
                float sum = 0.0f;
                for (int c = 0; c < ReverbEngine::kNumCombs; ++c) {
                    const float y = flushedScalar(sideLines[c][t]);
                    sum = c == 0 ? y : sum + y;
                    sideLowpass[t * kCombLines + c] =
                        y * k.inputCoeff[side * ReverbEngine::kNumCombs + c];
                }
                sums[t] = sum;
            }
        }

        // 3. All-passes in series.
        allpassStage<V>(e.allpassesLeft, chunkLeft, m);
        allpassStage<V>(e.allpassesRight, chunkRight, m);
        AllpassFilter* const sides[2] = {e.allpassesLeft, e.allpassesRight};
        for (AllpassFilter* side : sides) {
            for (int a = 0; a < ReverbEngine::kNumAllpasses; ++a) {
                const int32_t room = side[a].length - side[a].position;
                side[a].position = room <= m ? m - room : side[a].position + m;
            }
        }

        // 4. Output mix; the scratch keeps each output for levelSum, whatever
        // the aliasing of the output arrays.
        {
            float* const accL = chunkLeft;
            float* const accR = chunkRight;
            const T wetDirect = V::set1(e.wetDirect);
            const T wetCross = V::set1(e.wetCross);
            const T dry = V::set1(e.dry);
            for (int32_t t = 0; t < whole; t += W) {
                const T aL = V::load(accL + t);
                const T aR = V::load(accR + t);
                const T left = V::load(inL + t);
                const T right = V::load(inR + t);
                const T yL = V::add(V::add(V::mul(aL, wetDirect), V::mul(aR, wetCross)),
                                    V::mul(left, dry));
                const T yR = V::add(V::add(V::mul(aR, wetDirect), V::mul(aL, wetCross)),
                                    V::mul(right, dry));
                V::store(outL + t, yL);
                V::store(outR + t, yR);
                V::store(accL + t, yL);
                V::store(accR + t, yR);
            }
            for (int32_t t = whole; t < m; ++t) {
                const float left = inL[t];
                const float right = inR[t];
                const float yL = accL[t] * e.wetDirect + accR[t] * e.wetCross + left * e.dry;
                const float yR = accR[t] * e.wetDirect + accL[t] * e.wetCross + right * e.dry;
                outL[t] = yL;
                outR[t] = yR;
                accL[t] = yL;
                accR[t] = yR;
            }
        }

        // 5. lowpassState = flush(y * inputCoeff + lowpassState * stateCoeff)
        // for W combs per vector; levelSum; the comb writes
        // x + lowpassState * feedback.
        T lp[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            lp[g] = V::load(k.state + g * W);
        }
        const float* const yL = chunkLeft;
        const float* const yR = chunkRight;
        // Each block's comb writes follow the next block's recurrence steps,
        // which do not wait for them, so the writes fill the chain's gaps.
        for (int32_t t = 0; t < whole; t += W) {
            for (int32_t s = t; s < t + W; ++s) {
                sampleStep(lp, k, lowpass + s * kCombLines);
                levelSum = levelSteps(levelSum, xs, yL, yR, s, s + 1);
            }
            if (t > 0) {
                writeBlock(e, k, lines, t - W);
            }
        }
        for (int32_t s = whole; s < m; ++s) {
            sampleStep(lp, k, lowpass + s * kCombLines);
        }
        levelSum = levelSteps(levelSum, xs, yL, yR, whole, m);
        if (whole > 0) {
            writeBlock(e, k, lines, whole - W);
        }
        for (int c = 0; c < kCombLines; ++c) {
            for (int32_t s = whole; s < m; ++s) {
                lines[c][s] = xs[s] + lowpass[s * kCombLines + c] * k.feedback[c][0];
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            V::store(k.state + g * W, lp[g]);
        }
        for (int c = 0; c < kCombLines; ++c) {
            CombFilter& f = comb(e, c);
            f.lowpassState = k.state[c];
            const int32_t room = f.length - f.position;
            if (room < m) {
                std::memcpy(f.buffer + f.position, lines[c], sizeof(float) * room);
                std::memcpy(f.buffer, lines[c] + room, sizeof(float) * (m - room));
                f.position = m - room;
            } else {
                f.position = room == m ? 0 : f.position + m;
            }
        }
        return levelSum;
    }

    // The combs' values in the order of a row of chunkLowpass.
    // Aligned, so that the loads fold into the arithmetic; feedback is
    // repeated across a vector, for the write values across time.
    struct alignas(sizeof(T)) Coefficients {
        float state[kCombLines];
        float stateCoeff[kCombLines];
        float inputCoeff[kCombLines];
        float feedback[kCombLines][W];
    };

    static T aligned(const float* p) { return *reinterpret_cast<const T*>(p); }

    // One step of the lowpass recurrences: the 16 new lowpass states, in
    // place of the lowpass inputs in row.
    static void sampleStep(T* lp, const Coefficients& k, float* row) {
        for (int g = 0; g < kGroups; ++g) {
            const T input = aligned(row + g * W);
            lp[g] = V::flush(V::add(input, V::mul(lp[g], aligned(k.stateCoeff + g * W))));
            *reinterpret_cast<T*>(row + g * W) = lp[g];
        }
    }

    // levelSum over the samples from begin to end, in the reference order.
    // Its terms are read from the scratch where they are added, so that they
    // hold no registers (nor stack slots) across the recurrence steps.
    static float levelSteps(float levelSum, const float* xs, const float* yL, const float* yR,
                            int32_t begin, int32_t end) {
        for (int32_t s = begin; s < end; ++s) {
            levelSum += xs[s];
            levelSum += yL[s];
            levelSum += yR[s];
        }
        return levelSum;
    }

    // Stores the comb write values of the W samples from t to their lines,
    // from the lowpass states the recurrence left in the rows.
    static void writeBlock(ReverbEngine& e, const Coefficients& k, float* const* lines,
                           int32_t t) {
        const float* const lowpass = stageScratch(e);
        const T x = V::load(lowpass + ReverbEngine::kChunkRowSamples + t);
        for (int g = 0; g < kCombLines; g += W) {
            T r[W];
            for (int s = 0; s < W; ++s) {
                r[s] = aligned(lowpass + (t + s) * kCombLines + g);
            }
            V::transpose(r);
            for (int c = 0; c < W; ++c) {
                V::store(lines[g + c] + t, V::add(x, V::mul(r[c], aligned(k.feedback[g + c]))));
            }
        }
    }
};

}  // namespace
}  // namespace zq

#endif
