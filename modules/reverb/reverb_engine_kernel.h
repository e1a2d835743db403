// The block kernel of ReverbEngine's fast run, written once over a vector
// type: AVX2 and AVX-512 in 64-bit mode, AVX-512 in 32-bit mode (the pass
// kernel, reverb_engine_pass_kernel.h, serves the others). Included by the
// SSE2, AVX2 and AVX-512 translation units only; its constants and helpers
// are also the pass kernel's.
//
// Everything here has internal linkage: the AVX2 and AVX-512 units are
// compiled for those instruction sets, and a shared inline function could let
// the linker pick such a copy for a processor without them. For the same
// reason this file calls no inline function of the engine's header or of the
// standard library.
//
// A call is cut into chunks of at most kChunk samples, and a chunk into
// blocks of W samples, the vector width. A block has a front: its inputs and
// comb reads, the comb sums, the lowpass inputs y * inputCoeff turned to rows
// (the combs side by side), the all-passes, the output mix and its stores;
// and a back: the lowpass recurrences over the rows, levelSum, and the comb
// writes from the states turned back to lines. Only the recurrences and
// levelSum run from sample to sample; the rest is vectorised across the
// block's samples. A comb line that wraps within a chunk is worked on in a
// scratch copy, in one piece; the all-pass lines are worked on in place (the
// fused form takes the one block of a line that spans its wrap through a copy
// of its samples). With 32 vector registers (kFused) a block's front and back
// run together, its rows in registers, and the out-of-order core overlaps
// one block's serial chains with the next block's front. With 8 the work
// goes in stages over the chunk's blocks, each stage with few vectors live,
// the values waiting in the engine's stage scratch.
//
// Why every result keeps the bits of runReference:
// - Each float operation of a sample has the operands of runReference, in
//   its order, the order of the two operands of an addition or product
//   included (it picks which NaN comes out).
// - Only the order of work across the samples of a chunk changes, and a
//   chunk is no longer than the shortest delay line (kChunk <= 225): no line
//   reads within a chunk what the chunk writes, so every read sees the value
//   runReference reads, whenever it is made, in place or from a copy.
// - The comb sums add the combs of a side in index order; levelSum adds x,
//   then the left and the right output, sample after sample, in one scalar
//   chain.
// - The vector flush is flushDenormal lane by lane (a lane whose exponent
//   bits are all zero becomes +0; infinities and NaN are kept). It is
//   applied where runReference applies it, to every comb and all-pass read,
//   with one exception:
// - The lowpass recurrence runs without its flush, which then leaves the
//   chain's latency, and each block is checked afterwards: the flush changes
//   a value only when it is -0 or subnormal. If no new state of the block
//   is, every flush would have returned its argument, so the unflushed chain
//   computed exactly the flushed one. Otherwise the block's recurrences are
//   computed again, with the flush at every step, from the states at its
//   start and the reads, which are still in the lines (the block's comb
//   writes come after). So the same values are flushed.
// - A vector step on a remainder's lanes alone does to them what a whole
//   one does; the last samples of a call that do not fill a block run
//   through a plain per-sample step with the operations of runReference.
#ifndef ZQ_MODULES_REVERB_REVERB_ENGINE_KERNEL_H
#define ZQ_MODULES_REVERB_REVERB_ENGINE_KERNEL_H

#include "reverb_engine.h"

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace zq {
namespace {

// The vector types' operations and the kernel's helpers are inlined whatever
// their size: a vector array passed to a call would live in memory.
#define ZQ_KERNEL_INLINE inline __attribute__((always_inline))

constexpr uint32_t kExponentMask = 0x7F800000u;
constexpr int32_t kMagnitudeMask = 0x7FFFFFFF;      // all bits but the sign
constexpr float kSmallestNormal = 1.17549435e-38f;  // FLT_MIN: exponent 1, mantissa 0
constexpr int kCombLines = ReverbEngine::kNumCombLines;
constexpr int kCombsPerSide = ReverbEngine::kNumCombs;
constexpr int kAllpassesPerSide = ReverbEngine::kNumAllpasses;
constexpr int32_t kChunk = ReverbEngine::kChunkSamples;

static_assert(kChunk <= ReverbEngine::kAllpassLengthsLeft[3], "a chunk must not outlast a delay");

inline float flushedScalar(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    return (bits & kExponentMask) == 0 ? 0.0f : x;
}

// The engine's stage scratch from its first 64-byte boundary, so that every
// vector of it is aligned.
inline float* stageScratch(ReverbEngine& e) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(e.chunkStages);
    const uintptr_t skip = (64 - address % 64) % 64;
    return e.chunkStages + skip / sizeof(float);
}

// Whether V steps a remainder as one vector on its first lanes alone.
template <class V, class = void>
struct StepsLanes : std::false_type {};
template <class V>
struct StepsLanes<V, std::void_t<decltype(V::lowLanes(1))>> : std::true_type {};

// The four all-passes of a side over a chunk's first m samples, in place of
// its comb sums acc, in stretches within which no line wraps; each vector of
// samples passes all four in turn, and a stretch's remainder goes as one
// vector on its lanes alone (StepsLanes) or sample by sample. The filters'
// positions are not moved: the chunk moves them at its end. Both kernels'.
template <class V>
void allpassStage(const AllpassFilter* f, float* acc, int32_t m) {
    using T = typename V::T;
    constexpr int W = V::kWidth;
    constexpr int kCount = kAllpassesPerSide;
    int32_t position[kCount];
    for (int a = 0; a < kCount; ++a) {
        position[a] = f[a].position;
    }
    for (int32_t done = 0; done < m;) {
        int32_t part = m - done;
        for (int a = 0; a < kCount; ++a) {
            const int32_t room = f[a].length - position[a];
            part = room < part ? room : part;
        }
        float* buffers[kCount];
        T feedback[kCount];
        for (int a = 0; a < kCount; ++a) {
            buffers[a] = f[a].buffer + position[a];
            feedback[a] = V::set1(f[a].feedback);
        }
        float* const io = acc + done;
        const int32_t whole = part - part % W;
        for (int32_t t = 0; t < whole; t += W) {
            T x = V::load(io + t);
            for (int a = 0; a < kCount; ++a) {
                const T b = V::flush(V::load(buffers[a] + t));
                V::store(buffers[a] + t, V::add(x, V::mul(b, feedback[a])));
                x = V::sub(b, x);
            }
            V::store(io + t, x);
        }
        if constexpr (StepsLanes<V>::value) {
            if (whole < part) {
                const auto lanes = V::lowLanes(part - whole);
                T x = V::loadLanes(lanes, io + whole);
                for (int a = 0; a < kCount; ++a) {
                    const T b = V::flush(V::loadLanes(lanes, buffers[a] + whole));
                    V::storeLanes(lanes, buffers[a] + whole, V::add(x, V::mul(b, feedback[a])));
                    x = V::sub(b, x);
                }
                V::storeLanes(lanes, io + whole, x);
            }
        } else {
            for (int32_t t = whole; t < part; ++t) {
                float x = io[t];
                for (int a = 0; a < kCount; ++a) {
                    const float b = flushedScalar(buffers[a][t]);
                    buffers[a][t] = x + b * f[a].feedback;
                    x = b - x;
                }
                io[t] = x;
            }
        }
        for (int a = 0; a < kCount; ++a) {
            position[a] += part;
            if (position[a] >= f[a].length) {
                position[a] = 0;
            }
        }
        done += part;
    }
}

// V provides: kWidth; type T; load and store (unaligned), loadAligned and
// storeAligned (on a vector boundary); add, sub, mul, set1; flush (the
// exponent test of flushDenormal, lane by lane); transpose of kWidth rows of
// kWidth lanes in place; kFused; a type Flags with noFlags, flag (adds a
// vector's states) and any (true where a state may be one the flush
// changes, -0 or subnormal); kExactFlags, true where any is exact, and
// otherwise changedByFlush (non-zero bits in the lanes the flush changes),
// bitOr and anyBits. The staged form (kFused false) also takes quadRows and
// quadColumns, the transpose in two halves on four vectors each, and
// lowLanes, loadLanes and storeLanes, which touch the first lanes of a
// vector alone.
template <class V>
class FastRun {
    using T = typename V::T;
    static constexpr int W = V::kWidth;
    static constexpr int kGroups = kCombLines / W;  // vectors of combs side by side
    static_assert(kChunk % W == 0, "chunk not a whole number of blocks");
    static_assert(kCombsPerSide % W == 0 || W % kCombsPerSide == 0, "a vector of combs spans sides");
    static_assert(kChunk * kCombLines <= ReverbEngine::kChunkRowSamples, "no room for the rows");

public:
    static void run(ReverbEngine& e, const float* inL, const float* inR, float* outL,
                    float* outR, int32_t n) {
        Coefficients k;
        load(e, &k);
        T lp[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            lp[g] = V::load(k.state + g * W);
        }
        float levelSum = 0.0f;
        while (n > 0) {
            const int32_t m = n < kChunk ? n : kChunk;
            levelSum = chunk(e, k, lp, inL, inR, outL, outR, m, levelSum);
            inL += m;
            inR += m;
            outL += m;
            outR += m;
            n -= m;
        }
        for (int g = 0; g < kGroups; ++g) {
            V::store(k.state + g * W, lp[g]);
        }
        for (int c = 0; c < kCombLines; ++c) {
            comb(e, c).lowpassState = k.state[c];
        }
        e.levelSum = levelSum;
    }

private:
    // The engine's values for one call; no setter runs during it. Comb
    // values are in line order, left combs then right combs, so that W of
    // them side by side form a vector.
    struct alignas(64) Coefficients {
        float state[kCombLines];       // lowpassState, in and out
        float stateCoeff[kCombLines];
        float inputCoeff[kCombLines];
        float feedback[kCombLines];
        float allpassFeedback[2][kAllpassesPerSide];
        float gain;
        float wetDirect;
        float wetCross;
        float dry;
    };

    // Where each comb line's samples of the chunk lie: in place, or, for a
    // line that wraps within the chunk, in its scratch row, in one piece.
    // The all-passes are worked on in place (the staged form splits its
    // all-pass stage at the wraps): the fused form takes a line's samples
    // before its wrap from allpassStart, the others from the line's start.
    struct Lines {
        float* comb[kCombLines];
        float* allpassStart[2][kAllpassesPerSide];   // the chunk's first sample
        float* allpassBuffer[2][kAllpassesPerSide];
        int32_t allpassRoom[2][kAllpassesPerSide];   // samples before the wrap
    };

    static CombFilter& comb(ReverbEngine& e, int line) {
        return line < kCombsPerSide ? e.combsLeft[line] : e.combsRight[line - kCombsPerSide];
    }

    static AllpassFilter& allpass(ReverbEngine& e, int side, int a) {
        return side == 0 ? e.allpassesLeft[a] : e.allpassesRight[a];
    }

    static void load(ReverbEngine& e, Coefficients* k) {
        for (int c = 0; c < kCombLines; ++c) {
            const CombFilter& f = comb(e, c);
            k->state[c] = f.lowpassState;
            k->stateCoeff[c] = f.stateCoeff;
            k->inputCoeff[c] = f.inputCoeff;
            k->feedback[c] = f.feedback;
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < kAllpassesPerSide; ++a) {
                k->allpassFeedback[side][a] = allpass(e, side, a).feedback;
            }
        }
        k->gain = e.gain;
        k->wetDirect = e.wetDirect;
        k->wetCross = e.wetCross;
        k->dry = e.dry;
    }

    static float* bindLine(float* buffer, int32_t length, int32_t position, int32_t m,
                           float* wrap) {
        const int32_t room = length - position;
        if (room >= m) {
            return buffer + position;
        }
        std::memcpy(wrap, buffer + position, sizeof(float) * static_cast<size_t>(room));
        std::memcpy(wrap + room, buffer, sizeof(float) * static_cast<size_t>(m - room));
        return wrap;
    }

    // Puts a wrapped line's samples back and moves the position on by m.
    static void releaseLine(float* buffer, int32_t length, int32_t* position, int32_t m,
                            const float* line) {
        const int32_t room = length - *position;
        if (room < m) {
            std::memcpy(buffer + *position, line, sizeof(float) * static_cast<size_t>(room));
            std::memcpy(buffer, line + room, sizeof(float) * static_cast<size_t>(m - room));
            *position = m - room;
        } else {
            *position = room == m ? 0 : *position + m;
        }
    }

    // One chunk of m samples; returns levelSum carried on over it.
    static float chunk(ReverbEngine& e, const Coefficients& k, T* lp, const float* inL,
                       const float* inR, float* outL, float* outR, int32_t m, float levelSum) {
        Lines lines;
        for (int c = 0; c < kCombLines; ++c) {
            CombFilter& f = comb(e, c);
            lines.comb[c] = bindLine(f.buffer, f.length, f.position, m, e.chunkWrap[c]);
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < kAllpassesPerSide; ++a) {
                AllpassFilter& f = allpass(e, side, a);
                lines.allpassStart[side][a] = f.buffer + f.position;
                lines.allpassBuffer[side][a] = f.buffer;
                lines.allpassRoom[side][a] = f.length - f.position;
            }
        }

        const int32_t whole = m - m % W;
        if constexpr (V::kFused) {
            for (int32_t t = 0; t < whole; t += W) {
                T rows[kGroups][W];
                T x;
                front(k, lines, inL, inR, outL, outR, t, rows, &x);
                back(k, lines, lp, t, x, rows);
                levelSum = levelSteps(levelSum, x, V::load(outL + t), V::load(outR + t));
            }
        } else {
            levelSum = staged(e, k, lines, lp, inL, inR, outL, outR, whole, levelSum);
        }
        if (whole < m) {
            levelSum = tail(e, k, lines, lp, inL, inR, outL, outR, whole, m, levelSum);
        }

        for (int c = 0; c < kCombLines; ++c) {
            CombFilter& f = comb(e, c);
            releaseLine(f.buffer, f.length, &f.position, m, lines.comb[c]);
        }
        for (int side = 0; side < 2; ++side) {
            for (int a = 0; a < kAllpassesPerSide; ++a) {
                AllpassFilter& f = allpass(e, side, a);
                const int32_t room = f.length - f.position;
                f.position = room <= m ? m - room : f.position + m;
            }
        }
        return levelSum;
    }

    // The whole blocks of a chunk, stage by stage, each stage over all the
    // blocks with few vectors live: the comb reads, sums and rows; the
    // all-passes of each side; the output mix; the recurrences with
    // levelSum, each block's comb writes following the next block's
    // recurrence steps, which do not wait for them. Returns levelSum.
    static float staged(ReverbEngine& e, const Coefficients& k, const Lines& lines, T* lp,
                        const float* inL, const float* inR, float* outL, float* outR,
                        int32_t whole, float levelSum) {
        float* const rowStore = stageScratch(e);  // sample s's rows at s * kCombLines
        float* const xs = rowStore + ReverbEngine::kChunkRowSamples;
        float* const sums[2] = {xs + kChunk, xs + 2 * kChunk};
        float* const quads = xs + 3 * kChunk;

        for (int32_t t = 0; t < whole; t += W) {
            V::storeAligned(xs + t, V::mul(V::add(V::load(inL + t), V::load(inR + t)), V::set1(k.gain)));
        }
        quadFronts(k, lines, whole, sums, rowStore, quads);
        allpassStage<V>(e.allpassesLeft, sums[0], whole);
        allpassStage<V>(e.allpassesRight, sums[1], whole);
        {
            const T wetDirect = V::set1(k.wetDirect);
            const T wetCross = V::set1(k.wetCross);
            const T dry = V::set1(k.dry);
            for (int32_t t = 0; t < whole; t += W) {
                const T accL = V::loadAligned(sums[0] + t);
                const T accR = V::loadAligned(sums[1] + t);
                const T left = V::load(inL + t);
                const T right = V::load(inR + t);
                V::store(outL + t, V::add(V::add(V::mul(accL, wetDirect), V::mul(accR, wetCross)),
                                          V::mul(left, dry)));
                V::store(outR + t, V::add(V::add(V::mul(accR, wetDirect), V::mul(accL, wetCross)),
                                          V::mul(right, dry)));
            }
        }
        for (int32_t t = 0; t < whole; t += W) {
            T start[kGroups];
            for (int g = 0; g < kGroups; ++g) {
                start[g] = lp[g];
            }
            if (!recurrences(k, lp, rowStore + t * kCombLines)) {
                exactRecurrences(k, lines, start, lp, t, rowStore + t * kCombLines);
            }
            for (int32_t s = t; s < t + W; ++s) {
                levelSum += xs[s];
                levelSum += outL[s];
                levelSum += outR[s];
            }
            if (t > 0) {
                writeStored(k, lines, rowStore, xs, t - W, quads);
            }
        }
        if (whole > 0) {
            writeStored(k, lines, rowStore, xs, whole - W, quads);
        }
        return levelSum;
    }

    // The staged comb reads of the chunk's whole blocks: the sums of each
    // side, and the rows, with the transpose in halves of four vectors: the
    // flushed reads of rows 4i to 4i + 3 go through quadRows to the block's
    // scratch, then rows k, k + 4, k + 8 and k + 12 through quadColumns to
    // the rows.
    static void quadFronts(const Coefficients& k, const Lines& lines, int32_t whole,
                           float* const* sums, float* rowStore, float* quads) {
        const T inputCoeff = V::loadAligned(k.inputCoeff);
        for (int32_t t = 0; t < whole; t += W) {
            T sum[2];
            for (int i = 0; i < 4; ++i) {
                T p[4];
                for (int c = 0; c < 4; ++c) {
                    const int line = 4 * i + c;
                    p[c] = V::flush(V::load(lines.comb[line] + t));
                    const int side = line / kCombsPerSide;
                    sum[side] = line % kCombsPerSide == 0 ? p[c] : V::add(sum[side], p[c]);
                }
                V::quadRows(p);
                for (int c = 0; c < 4; ++c) {
                    V::storeAligned(quads + (4 * i + c) * W, p[c]);
                }
            }
            V::storeAligned(sums[0] + t, sum[0]);
            V::storeAligned(sums[1] + t, sum[1]);
            for (int c = 0; c < 4; ++c) {
                T q[4];
                columnsFrom(quads, c, q);
                for (int i = 0; i < 4; ++i) {
                    V::storeAligned(rowStore + (t + c + 4 * i) * kCombLines, V::mul(q[i], inputCoeff));
                }
            }
        }
    }

    // The second half of the transpose for rows c, c + 4, c + 8 and c + 12
    // of the block's scratch.
    ZQ_KERNEL_INLINE static void columnsFrom(const float* quads, int c, T* q) {
        for (int i = 0; i < 4; ++i) {
            q[i] = V::loadAligned(quads + (c + 4 * i) * W);
        }
        V::quadColumns(q);
    }

    // The recurrences of the W samples whose rows start at `rows`, the new
    // states in their place. False where a state came out -0 or subnormal.
    ZQ_KERNEL_INLINE static bool recurrences(const Coefficients& k, T* lp, float* rows) {
        static_assert(V::kExactFlags, "the staged form takes exact flags");
        T stateCoeff[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            stateCoeff[g] = V::loadAligned(k.stateCoeff + g * W);
        }
        typename V::Flags flags = V::noFlags();
        for (int j = 0; j < W; ++j) {
            for (int g = 0; g < kGroups; ++g) {
                float* const row = rows + j * kCombLines + g * W;
                lp[g] = V::add(V::loadAligned(row), V::mul(lp[g], stateCoeff[g]));
                V::storeAligned(row, lp[g]);
                flags = V::flag(flags, lp[g]);
            }
        }
        return !V::any(flags);
    }

    // The block's recurrences again, flushed at every step, from the states
    // at its start and the reads, which are still in the lines; the states
    // go to `rows`.
    __attribute__((noinline)) static void exactRecurrences(const Coefficients& k,
                                                           const Lines& lines, const T* start,
                                                           T* lp, int32_t t, float* rows) {
        for (int g = 0; g < kGroups; ++g) {
            T r[W];
            readRows(k, lines, g, t, r);
            for (int j = 0; j < W; ++j) {
                V::store(rows + j * kCombLines + g * W, r[j]);
            }
            lp[g] = start[g];
        }
        for (int j = 0; j < W; ++j) {
            for (int g = 0; g < kGroups; ++g) {
                float* const row = rows + j * kCombLines + g * W;
                lp[g] = V::flush(V::add(V::load(row), V::mul(lp[g], V::load(k.stateCoeff + g * W))));
                V::store(row, lp[g]);
            }
        }
    }

    // The comb writes of the block at t from its stored states.
    ZQ_KERNEL_INLINE static void writeStored(const Coefficients& k, const Lines& lines,
                                             const float* rowStore, const float* xs, int32_t t,
                                             float* quads) {
        const T x = V::loadAligned(xs + t);
        for (int i = 0; i < 4; ++i) {
            T p[4];
            for (int c = 0; c < 4; ++c) {
                p[c] = V::loadAligned(rowStore + (t + 4 * i + c) * kCombLines);
            }
            V::quadRows(p);
            for (int c = 0; c < 4; ++c) {
                V::storeAligned(quads + (4 * i + c) * W, p[c]);
            }
        }
        for (int c = 0; c < 4; ++c) {
            T q[4];
            columnsFrom(quads, c, q);
            for (int i = 0; i < 4; ++i) {
                const int line = c + 4 * i;
                V::store(lines.comb[line] + t,
                         V::add(x, V::mul(q[i], V::set1(k.feedback[line]))));
            }
        }
    }

    // levelSum over a block, in the reference order, from its vectors.
    ZQ_KERNEL_INLINE static float levelSteps(float levelSum, T x, T yL, T yR) {
        alignas(64) float xs[W];
        alignas(64) float ls[W];
        alignas(64) float rs[W];
        V::store(xs, x);
        V::store(ls, yL);
        V::store(rs, yR);
        for (int j = 0; j < W; ++j) {
            levelSum += xs[j];
            levelSum += ls[j];
            levelSum += rs[j];
        }
        return levelSum;
    }

    // The comb reads of group g at samples t to t + W - 1, flushed, turned
    // to rows (row j: the group's combs at sample t + j) and weighted:
    // y * inputCoeff.
    ZQ_KERNEL_INLINE static void readRows(const Coefficients& k, const Lines& lines, int g,
                                          int32_t t, T* rows) {
        for (int c = 0; c < W; ++c) {
            rows[c] = V::flush(V::load(lines.comb[g * W + c] + t));
        }
        V::transpose(rows);
        const T inputCoeff = V::load(k.inputCoeff + g * W);
        for (int j = 0; j < W; ++j) {
            rows[j] = V::mul(rows[j], inputCoeff);
        }
    }

    // A block's front from t: x, the rows of lowpass inputs, and the outputs.
    ZQ_KERNEL_INLINE static void front(const Coefficients& k, const Lines& lines,
                                       const float* inL, const float* inR, float* outL,
                                       float* outR, int32_t t, T (*rows)[W], T* xOut) {
        // Inputs are read before any output is written: an output may be an
        // input's very array.
        const T left = V::load(inL + t);
        const T right = V::load(inR + t);
        *xOut = V::mul(V::add(left, right), V::set1(k.gain));

        // Comb reads: the sums of each side in comb order, and the rows.
        T sums[2];
        for (int g = 0; g < kGroups; ++g) {
            T y[W];
            for (int c = 0; c < W; ++c) {
                const int line = g * W + c;
                y[c] = V::flush(V::load(lines.comb[line] + t));
                const int side = line / kCombsPerSide;
                sums[side] = line % kCombsPerSide == 0 ? y[c] : V::add(sums[side], y[c]);
            }
            V::transpose(y);
            const T inputCoeff = V::load(k.inputCoeff + g * W);
            for (int j = 0; j < W; ++j) {
                rows[g][j] = V::mul(y[j], inputCoeff);
            }
        }

        // All-passes in series, then the output mix.
        T acc[2];
        for (int side = 0; side < 2; ++side) {
            T a = sums[side];
            for (int i = 0; i < kAllpassesPerSide; ++i) {
                const int32_t room = lines.allpassRoom[side][i];
                if (t + W <= room || t >= room) {
                    float* const p = t < room ? lines.allpassStart[side][i] + t
                                              : lines.allpassBuffer[side][i] + (t - room);
                    const T b = V::flush(V::load(p));
                    V::store(p, V::add(a, V::mul(b, V::set1(k.allpassFeedback[side][i]))));
                    a = V::sub(b, a);
                } else {
                    a = allpassAcross(k, lines, side, i, t, a);
                }
            }
            acc[side] = a;
        }
        const T wetDirect = V::set1(k.wetDirect);
        const T wetCross = V::set1(k.wetCross);
        const T dry = V::set1(k.dry);
        V::store(outL + t, V::add(V::add(V::mul(acc[0], wetDirect), V::mul(acc[1], wetCross)),
                                  V::mul(left, dry)));
        V::store(outR + t, V::add(V::add(V::mul(acc[1], wetDirect), V::mul(acc[0], wetCross)),
                                  V::mul(right, dry)));
    }

    // The all-pass step of a block within which the line wraps, through a
    // copy of its samples: each sample is read, then written, in its place.
    __attribute__((noinline)) static T allpassAcross(const Coefficients& k, const Lines& lines,
                                                     int side, int i, int32_t t, T a) {
        const int32_t room = lines.allpassRoom[side][i];
        alignas(64) float samples[W];
        float* at[W];
        for (int j = 0; j < W; ++j) {
            at[j] = t + j < room ? lines.allpassStart[side][i] + t + j
                                 : lines.allpassBuffer[side][i] + (t + j - room);
            samples[j] = *at[j];
        }
        const T b = V::flush(V::load(samples));
        V::store(samples, V::add(a, V::mul(b, V::set1(k.allpassFeedback[side][i]))));
        for (int j = 0; j < W; ++j) {
            *at[j] = samples[j];
        }
        return V::sub(b, a);
    }

    // A block's back from t: the lowpass recurrences, serial in time, all
    // combs side by side, lowpassState = flush(y * inputCoeff + lowpassState
    // * stateCoeff), and the comb writes x + lowpassState * feedback.
    ZQ_KERNEL_INLINE static void back(const Coefficients& k, const Lines& lines, T* lp,
                                      int32_t t, T x, T (*rows)[W]) {
        T start[kGroups];
        T stateCoeff[kGroups];
        for (int g = 0; g < kGroups; ++g) {
            start[g] = lp[g];
            stateCoeff[g] = V::load(k.stateCoeff + g * W);
        }
        typename V::Flags flags = V::noFlags();
        for (int j = 0; j < W; ++j) {
            for (int g = 0; g < kGroups; ++g) {
                lp[g] = V::add(rows[g][j], V::mul(lp[g], stateCoeff[g]));
                rows[g][j] = lp[g];
                flags = V::flag(flags, lp[g]);
            }
        }
        if (!V::any(flags) || !changedByFlush(rows)) {
            for (int g = 0; g < kGroups; ++g) {
                writeRows(k, lines, g, t, x, rows[g]);
            }
        } else {
            exactBlock(k, lines, start, lp, t, x);
        }
    }

    // Whether the flush would change any of the block's states. Asked only
    // where the flags could not rule it out.
    ZQ_KERNEL_INLINE static bool changedByFlush(const T (*rows)[W]) {
        if constexpr (V::kExactFlags) {
            return true;
        } else {
            T changed = V::changedByFlush(rows[0][0]);
            for (int g = 0; g < kGroups; ++g) {
                for (int j = 0; j < W; ++j) {
                    changed = V::bitOr(changed, V::changedByFlush(rows[g][j]));
                }
            }
            return V::anyBits(changed);
        }
    }

    ZQ_KERNEL_INLINE static void writeRows(const Coefficients& k, const Lines& lines, int g,
                                           int32_t t, T x, T* rows) {
        V::transpose(rows);
        for (int c = 0; c < W; ++c) {
            const int line = g * W + c;
            V::store(lines.comb[line] + t, V::add(x, V::mul(rows[c], V::set1(k.feedback[line]))));
        }
    }

    // The block's recurrences again, flushed at every step, from the states
    // at its start (the reads are still in the lines), and its comb writes.
    // Taken only where a state of the block came out -0 or subnormal.
    __attribute__((noinline)) static void exactBlock(const Coefficients& k, const Lines& lines,
                                                     const T* start, T* lp, int32_t t, T x) {
        T rows[kGroups][W];
        for (int g = 0; g < kGroups; ++g) {
            readRows(k, lines, g, t, rows[g]);
            lp[g] = start[g];
        }
        for (int j = 0; j < W; ++j) {
            for (int g = 0; g < kGroups; ++g) {
                lp[g] = V::flush(V::add(rows[g][j],
                                        V::mul(lp[g], V::load(k.stateCoeff + g * W))));
                rows[g][j] = lp[g];
            }
        }
        for (int g = 0; g < kGroups; ++g) {
            writeRows(k, lines, g, t, x, rows[g]);
        }
    }

    // Sample t of the chunk in an all-pass line.
    static float* allpassAt(ReverbEngine& e, int side, int a, int32_t t) {
        const AllpassFilter& f = allpass(e, side, a);
        const int32_t index = f.position + t;
        return f.buffer + (index < f.length ? index : index - f.length);
    }

    // Samples from..m - 1 (fewer than a block) one by one, as runReference
    // steps them.
    static float tail(ReverbEngine& e, const Coefficients& k, const Lines& lines, T* lp,
                      const float* inL, const float* inR, float* outL, float* outR,
                      int32_t from, int32_t m, float levelSum) {
        alignas(64) float state[kCombLines];
        for (int g = 0; g < kGroups; ++g) {
            V::store(state + g * W, lp[g]);
        }
        for (int32_t t = from; t < m; ++t) {
            const float left = inL[t];
            const float right = inR[t];
            const float x = (left + right) * k.gain;
            levelSum += x;
            float acc[2];
            for (int side = 0; side < 2; ++side) {
                for (int c = 0; c < kCombsPerSide; ++c) {
                    const int line = side * kCombsPerSide + c;
                    float* const p = lines.comb[line] + t;
                    const float y = flushedScalar(*p);
                    state[line] = flushedScalar(y * k.inputCoeff[line] +
                                                state[line] * k.stateCoeff[line]);
                    *p = x + state[line] * k.feedback[line];
                    acc[side] = c == 0 ? y : acc[side] + y;
                }
            }
            for (int side = 0; side < 2; ++side) {
                for (int a = 0; a < kAllpassesPerSide; ++a) {
                    float* const p = allpassAt(e, side, a, t);
                    const float b = flushedScalar(*p);
                    *p = acc[side] + b * k.allpassFeedback[side][a];
                    acc[side] = b - acc[side];
                }
            }
            const float yL = acc[0] * k.wetDirect + acc[1] * k.wetCross + left * k.dry;
            const float yR = acc[1] * k.wetDirect + acc[0] * k.wetCross + right * k.dry;
            outL[t] = yL;
            outR[t] = yR;
            levelSum += yL;
            levelSum += yR;
        }
        for (int g = 0; g < kGroups; ++g) {
            lp[g] = V::load(state + g * W);
        }
        return levelSum;
    }
};

}  // namespace
}  // namespace zq

#endif
