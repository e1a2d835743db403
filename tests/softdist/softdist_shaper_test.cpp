// The shaping of a stretch, each fast form against the plain per-sample form:
// the same output bits and the same cache, over every drive range, special
// and subnormal values, blocks of every length from 1 to 64 at every offset,
// inputs built to sit on a float rounding boundary (which must take the exact
// formula), the x87 at 53-bit precision and the SSE unit's flush modes. Also
// the two premises of the error analysis beside the kernel: the library's
// tanh within the bound relied on, and each form's estimate within its bound.
// Each fast form is tested where the processor has it, and so is the one the
// module chooses.
#include "softdist_shaper.h"

#include <gtest/gtest.h>

#include "misaligned_call.h"
#include <xmmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zq {
namespace {

const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kMax = std::numeric_limits<float>::max();
const float kMinNormal = std::numeric_limits<float>::min();
const float kMinSubnormal = std::numeric_limits<float>::denorm_min();
const double kUnit = 0x1p-53;            // unit roundoff of a double
const double kLibraryTanhBound = 0x1p-48;  // what the error analysis relies on
const int64_t kSamplesPerRange = 10000000;

uint32_t Bits(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FromBits(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// splitmix64: fast at every optimisation level, the same on every target.
class Random {
public:
    explicit Random(uint64_t seed) : m_state(seed) {}
    uint64_t Next() {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    double Uniform() { return static_cast<double>(Next() >> 11) * 0x1p-53; }  // [0, 1)
    double Between(double lo, double hi) { return lo + (hi - lo) * Uniform(); }
    bool Chance(double p) { return Uniform() < p; }
    double Sign() { return (Next() & 1) != 0 ? -1.0 : 1.0; }
    // ±m 2^e: e an integer uniform in [lo, hi) (lo > -1023), m uniform in
    // [1, 2), built from the bits (the library's exp2 is slow on 32 bits).
    double Magnitude(int lo, int hi) {
        const uint64_t exponent = static_cast<uint64_t>(lo + static_cast<int>(Next() % static_cast<uint64_t>(hi - lo)) + 1023);
        const uint64_t bits = (Next() & 0x800FFFFFFFFFFFFFull) | (exponent << 52);
        double value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    // Near enough to Gaussian for test noise, and cheap: four uniforms.
    double Gaussian() { return (Uniform() + Uniform() + Uniform() + Uniform() - 2.0) * 1.7320508075688772; }

private:
    uint64_t m_state;
};

struct Sample {
    float x, s, l;
};

// Inputs with the drive a = 10 s x of a given size: s and l drawn, x from them.
Sample WithDrive(Random& random, double drive, int shape_lo, int shape_hi, int limit_lo, int limit_hi) {
    const double s = random.Magnitude(shape_lo, shape_hi);
    const double x = random.Sign() * drive / (10.0 * std::fabs(s));
    const double l = random.Magnitude(limit_lo, limit_hi);
    return {static_cast<float>(x), static_cast<float>(s), static_cast<float>(l)};
}

float RandomSubnormal(Random& random) {
    const uint32_t mantissa = static_cast<uint32_t>(random.Next() % 0x7FFFFFu) + 1u;
    return FromBits(mantissa | ((random.Next() & 1) != 0 ? 0x80000000u : 0u));
}

float RandomSpecial(Random& random) {
    const float specials[] = {0.0f,        -0.0f,        kInf,           -kInf,         kNaN,
                              kMinNormal,  -kMinNormal,  kMinSubnormal,  -kMinSubnormal, kMax,
                              -kMax,       1.0f,         -1.0f,          0x1.fffffep-127f};
    return specials[random.Next() % (sizeof specials / sizeof specials[0])];
}

Sample Knee(Random& random) { return WithDrive(random, std::fabs(random.Magnitude(-12, 2)), -8, 1, -3, 1); }

struct RunState {
    int remaining = 0;
    bool constant = false;
    Sample value = {0.0f, 0.0f, 0.0f};
};

// The drive ranges, each a way of drawing one sample.
struct Range {
    const char* name;
    std::function<Sample(Random&)> draw;
};

std::vector<Range> DriveRanges() {
    return {
        {"tiny drive", [](Random& r) { return WithDrive(r, std::fabs(r.Magnitude(-130, -12)), -20, 0, -3, 1); }},
        {"knee", Knee},
        {"saturation", [](Random& r) { return WithDrive(r, r.Between(4, 32), -4, 1, -3, 1); }},
        {"huge drive",
         [](Random& r) {
             Sample v = WithDrive(r, std::fabs(r.Magnitude(5, 250)), -10, 120, -126, 127);
             v.x = std::isinf(v.x) ? std::copysign(kMax, v.x) : v.x;
             return v;
         }},
        {"limits over the float range",
         [](Random& r) {
             Sample v = Knee(r);
             v.l = static_cast<float>(r.Magnitude(-149, 128));
             return v;
         }},
        {"subnormal inputs",
         [](Random& r) {
             Sample v = {static_cast<float>(r.Magnitude(-10, 10)), static_cast<float>(r.Magnitude(-10, 10)),
                         static_cast<float>(r.Magnitude(-10, 10))};
             const uint64_t which = r.Next() % 7 + 1;  // a non-empty subset of the three
             v.x = (which & 1) != 0 ? RandomSubnormal(r) : v.x;
             v.s = (which & 2) != 0 ? RandomSubnormal(r) : v.s;
             v.l = (which & 4) != 0 ? RandomSubnormal(r) : v.l;
             return v;
         }},
        {"constant runs",
         [state = std::make_shared<RunState>()](Random& r) {
             // Changing stretches of 1 to 40 samples between runs of 1 to 300
             // identical samples; now and then a not-a-number or the other
             // zero on one input inside a run.
             if (state->remaining-- <= 0) {
                 state->constant = !state->constant;
                 state->remaining = static_cast<int>(r.Next() % (state->constant ? 300 : 40));
                 state->value = Knee(r);
                 state->value.x = r.Chance(0.2) ? 0.0f : state->value.x;
             }
             if (!state->constant) {
                 return Knee(r);
             }
             Sample v = state->value;
             if (r.Chance(0.005)) {
                 (r.Chance(0.5) ? v.s : v.l) = kNaN;
             } else if (r.Chance(0.005)) {
                 v.x = -v.x;  // a zero turns into the other zero; anything else changes
             }
             return v;
         }},
        {"silence under changing controls",
         [](Random& r) {
             Sample v = Knee(r);
             v.x = r.Chance(0.5) ? 0.0f : -0.0f;
             return v;
         }},
        {"special values",
         [](Random& r) {
             Sample v = Knee(r);
             v.x = r.Chance(0.3) ? RandomSpecial(r) : v.x;
             v.s = r.Chance(0.3) ? RandomSpecial(r) : v.s;
             v.l = r.Chance(0.3) ? RandomSpecial(r) : v.l;
             return v;
         }},
    };
}

// A stretch of samples drawn from one range. Some inputs repeat the sample
// before them, alone or all three together, so that groups mix computed and
// cached samples.
struct Stretch {
    std::vector<float> x, s, l;
    size_t size() const { return x.size(); }
    void Add(Sample v) {
        x.push_back(v.x);
        s.push_back(v.s);
        l.push_back(v.l);
    }
};

Stretch Draw(const Range& range, Random& random, int64_t n) {
    Stretch out;
    Sample last = range.draw(random);
    for (int64_t i = 0; i < n; ++i) {
        Sample v = range.draw(random);
        if (random.Chance(0.04)) {
            v = last;
        } else {
            v.x = random.Chance(0.08) ? last.x : v.x;
            v.s = random.Chance(0.08) ? last.s : v.s;
            v.l = random.Chance(0.08) ? last.l : v.l;
        }
        out.Add(v);
        last = v;
    }
    return out;
}

// Audio: noise at -12 dBFS RMS under controls wandering over 0 to 1.
Stretch Noise(Random& random, int64_t n) {
    Stretch out;
    double shape = 0.5;
    double limit = 0.5;
    auto wander = [&random](double& value) {
        value += 0.02 * random.Gaussian();
        while (value < 0.0 || value > 1.0) {
            value = value < 0.0 ? -value : 2.0 - value;
        }
        return static_cast<float>(value);
    };
    for (int64_t i = 0; i < n; ++i) {
        const float x = static_cast<float>(0.251188643150958 * random.Gaussian());
        const float s = wander(shape);
        out.Add({x, s, wander(limit)});
    }
    return out;
}

// ---------------------------------------------------------------------------
// The forms under test, and the floating-point modes a host may run them in

struct Form {
    const char* name;
    ShapeBlockFunction shape_block;
    void (*estimate)(const float*, const float*, const float*, double*, int32_t);
};

// The fast forms this processor has.
std::vector<Form> FormsHere() {
    std::vector<Form> forms = {{"SSE2", ShapeBlockSse2, EstimateShapeSse2}};
    if (ShaperHasAvx2()) {
        forms.push_back({"AVX2", ShapeBlockAvx2, EstimateShapeAvx2});
    }
    return forms;
}

// Sets the x87 precision control for its lifetime: 2 is 53 bits, 3 is 64.
class X87Precision {
public:
    explicit X87Precision(unsigned precision) {
        __asm__ volatile("fnstcw %0" : "=m"(m_saved));
        const uint16_t word = static_cast<uint16_t>((m_saved & ~0x300u) | (precision << 8));
        __asm__ volatile("fldcw %0" : : "m"(word));
    }
    ~X87Precision() { __asm__ volatile("fldcw %0" : : "m"(m_saved)); }

private:
    uint16_t m_saved = 0;
};
const unsigned k53Bits = 2;
const unsigned k64Bits = 3;

// Sets the SSE unit's modes (MXCSR) for its lifetime.
class SseModes {
public:
    explicit SseModes(uint32_t modes) : m_saved(_mm_getcsr()) { _mm_setcsr((m_saved & ~0xFFC0u) | modes); }
    ~SseModes() { _mm_setcsr(m_saved); }

private:
    uint32_t m_saved;
};
const uint32_t kDefaultSseModes = 0x1F80;  // every exception masked, to nearest
const uint32_t kDenormalsAreZero = 1u << 6;
const uint32_t kFlushToZero = 1u << 15;
const uint32_t kRoundDown = 1u << 13;
const uint32_t kRoundTowardZero = 3u << 13;

ShaperCache ZeroCache() { return ShaperCache{0.0f, 0.0f, 0.0f, 0.0f}; }

bool SameCache(const ShaperCache& a, const ShaperCache& b) {
    return Bits(a.input) == Bits(b.input) && Bits(a.shape) == Bits(b.shape) && Bits(a.limit) == Bits(b.limit) &&
           Bits(a.output) == Bits(b.output);
}

std::string Describe(const Stretch& in, size_t i) {
    char text[160];
    std::snprintf(text, sizeof text, "sample %zu (x %a, s %a, l %a)", i, static_cast<double>(in.x[i]),
                  static_cast<double>(in.s[i]), static_cast<double>(in.l[i]));
    return text;
}

// Runs each form and the reference over the stretch in blocks whose lengths
// cycle through 1 to 64 (so blocks start at every offset), each with its own
// cache carried from block to block; every output and the cache after each
// block must match bit for bit. Adds each form's count of exact-formula
// samples to `fallbacks`.
void ExpectSameAsReference(const std::vector<Form>& forms, const Stretch& in, std::vector<ShaperCache>& caches,
                           ShaperCache& reference_cache, std::vector<int64_t>& fallbacks,
                           const std::string& what) {
    std::vector<float> reference(in.size());
    std::vector<std::vector<float>> outputs(forms.size(), std::vector<float>(in.size()));
    int32_t length = 1;
    for (size_t at = 0; at < in.size(); at += static_cast<size_t>(length), length = length % 64 + 1) {
        const int32_t n = static_cast<int32_t>(std::min(in.size() - at, static_cast<size_t>(length)));
        ShapeBlockReference(&in.x[at], &in.s[at], &in.l[at], &reference[at], n, reference_cache);
        for (size_t f = 0; f < forms.size(); ++f) {
            fallbacks[f] += forms[f].shape_block(&in.x[at], &in.s[at], &in.l[at], &outputs[f][at], n, caches[f]);
            if (!SameCache(caches[f], reference_cache)) {
                ADD_FAILURE() << forms[f].name << ", " << what << ": the cache differs after the block of " << n
                              << " at " << Describe(in, at);
                return;
            }
        }
    }
    for (size_t f = 0; f < forms.size(); ++f) {
        for (size_t i = 0; i < in.size(); ++i) {
            if (Bits(outputs[f][i]) != Bits(reference[i])) {
                ADD_FAILURE() << forms[f].name << ", " << what << ": " << Describe(in, i) << " gives "
                              << outputs[f][i] << " (0x" << std::hex << Bits(outputs[f][i]) << "), the formula "
                              << reference[i] << " (0x" << Bits(reference[i]) << ")";
                return;
            }
        }
    }
}

// Each range in chunks of fresh samples through ExpectSameAsReference;
// answers the count of exact-formula samples per form and range.
std::vector<std::vector<int64_t>> ShapeRanges(const std::vector<Form>& forms, const std::vector<Range>& ranges,
                                              int64_t samples, uint32_t sse_modes) {
    const int64_t kChunk = 1 << 16;
    std::vector<std::vector<int64_t>> counts;
    uint64_t seed = 1;
    for (const Range& range : ranges) {
        Random random(seed++);
        std::vector<ShaperCache> caches(forms.size(), ZeroCache());
        ShaperCache reference_cache = ZeroCache();
        std::vector<int64_t> fallbacks(forms.size(), 0);
        for (int64_t done = 0; done < samples && !::testing::Test::HasFailure(); done += kChunk) {
            const Stretch in = Draw(range, random, std::min(kChunk, samples - done));
            SseModes modes(sse_modes);
            ExpectSameAsReference(forms, in, caches, reference_cache, fallbacks, range.name);
        }
        counts.push_back(fallbacks);
    }
    return counts;
}

void ReportRate(const char* form, const std::string& what, int64_t fallbacks, int64_t samples) {
    std::printf("[ rate     ] %s, %s: %lld exact-formula samples in %lld\n", form, what.c_str(),
                static_cast<long long>(fallbacks), static_cast<long long>(samples));
}

TEST(SoftDistShaper, the_module_chooses_avx2_exactly_where_the_processor_has_it) {
    const bool avx2 = ShaperHasAvx2();
    EXPECT_EQ(ChooseShapeBlock(), avx2 ? ShapeBlockAvx2 : ShapeBlockSse2);
    std::printf("[ forms    ] tested here: SSE2%s; the module runs %s\n", avx2 ? " and AVX2" : "",
                avx2 ? "AVX2" : "SSE2");
}

TEST(SoftDistShaper, every_drive_range_is_shaped_bit_for_bit_as_the_formula_gives) {
    const std::vector<Form> forms = FormsHere();
    const std::vector<Range> ranges = DriveRanges();
    const std::vector<std::vector<int64_t>> counts = ShapeRanges(forms, ranges, kSamplesPerRange, kDefaultSseModes);
    for (size_t r = 0; r < counts.size(); ++r) {
        for (size_t f = 0; f < forms.size(); ++f) {
            ReportRate(forms[f].name, ranges[r].name, counts[r][f], kSamplesPerRange);
        }
    }
}

TEST(SoftDistShaper, audio_noise_is_shaped_bit_for_bit_and_rarely_needs_the_exact_formula) {
    const std::vector<Form> forms = FormsHere();
    Random random(99);
    const Stretch in = Noise(random, kSamplesPerRange);
    std::vector<ShaperCache> caches(forms.size(), ZeroCache());
    ShaperCache reference_cache = ZeroCache();
    std::vector<int64_t> fallbacks(forms.size(), 0);
    ExpectSameAsReference(forms, in, caches, reference_cache, fallbacks, "noise");
    for (size_t f = 0; f < forms.size(); ++f) {
        ReportRate(forms[f].name, "noise at -12 dBFS", fallbacks[f], kSamplesPerRange);
        // About 1.3 in 10^7 from the interval's width; far more would mean
        // the interval is wider than the analysis gives.
        EXPECT_LE(fallbacks[f], 20) << forms[f].name;
    }
}

TEST(SoftDistShaper, flush_modes_and_other_rounding_keep_the_formula_bits) {
    // Hosts set flush-to-zero and denormals-are-zero for speed; the fast forms
    // must not depend on them, and take the per-sample form under any other
    // rounding. The reference runs under the same modes.
    struct Modes {
        const char* name;
        uint32_t modes;
    };
    const Modes table[] = {
        {"flush to zero", kDefaultSseModes | kFlushToZero},
        {"denormals are zero", kDefaultSseModes | kDenormalsAreZero},
        {"both", kDefaultSseModes | kFlushToZero | kDenormalsAreZero},
        {"round down", kDefaultSseModes | kRoundDown},
        {"round toward zero", kDefaultSseModes | kRoundTowardZero},
    };
    const std::vector<Form> forms = FormsHere();
    const std::vector<Range> ranges = DriveRanges();
    for (const Modes& modes : table) {
        SCOPED_TRACE(modes.name);
        ShapeRanges(forms, ranges, 1 << 18, modes.modes);
    }
}

TEST(SoftDistShaper, the_estimate_stays_within_its_proven_bound) {
    // Against l tanh(10 s x) in extended precision (within 2^-62).
    const int64_t kSamples = 1 << 20;
    for (const Form& form : FormsHere()) {
        double worst = 0.0;
        uint64_t seed = 7;
        for (const Range& range : DriveRanges()) {
            Random random(seed++);
            const Stretch in = Draw(range, random, kSamples);
            std::vector<double> estimate(in.size());
            form.estimate(in.x.data(), in.s.data(), in.l.data(), estimate.data(), static_cast<int32_t>(in.size()));
            for (size_t i = 0; i < in.size(); ++i) {
                if (!std::isfinite(in.x[i]) || !std::isfinite(in.s[i]) || !std::isfinite(in.l[i])) {
                    continue;
                }
                const long double exact = static_cast<long double>(in.l[i]) *
                                          tanhl(10.0L * static_cast<long double>(in.s[i]) * in.x[i]);
                if (exact == 0.0L) {
                    ASSERT_EQ(estimate[i], 0.0) << form.name << ", " << range.name << ", " << Describe(in, i);
                    continue;
                }
                const double error = static_cast<double>(std::fabs((estimate[i] - exact) / exact));
                ASSERT_LE(error, kShapeEstimateBound + 0x1p-60)
                    << form.name << ", " << range.name << ", " << Describe(in, i);
                worst = std::max(worst, error);
            }
        }
        std::printf("[ bound    ] %s estimate: worst %.2f units of 2^-53 (bound %.0f)\n", form.name, worst / kUnit,
                    kShapeEstimateBound / kUnit);
    }
}

// The library's tanh as the formula calls it, kept out of line so that the
// compiler cannot fold it.
__attribute__((noinline)) double LibraryTanh(double a) { return std::tanh(a); }

TEST(SoftDistShaper, the_library_tanh_stays_within_the_bound_the_analysis_relies_on) {
    // The values the analysis takes as exact, by the C standard.
    EXPECT_EQ(Bits(static_cast<float>(LibraryTanh(0.0))), Bits(0.0f));
    EXPECT_EQ(Bits(static_cast<float>(LibraryTanh(-0.0))), Bits(-0.0f));
    EXPECT_EQ(LibraryTanh(HUGE_VAL), 1.0);
    EXPECT_EQ(LibraryTanh(-HUGE_VAL), -1.0);
    // Against tanhl at 64 bits, at both x87 precisions a host may run.
    const int64_t kArguments = 10000000;
    for (unsigned precision : {k64Bits, k53Bits}) {
        Random random(5);
        double worst = 0.0;
        for (int64_t i = 0; i < kArguments; ++i) {
            // Mostly the knee and saturation, some tiny arguments.
            const double a = i % 8 == 0 ? random.Magnitude(-1000, -40)
                             : i % 2 == 0 ? random.Sign() * random.Between(0.0, 25.0)
                                          : random.Magnitude(-40, 5);
            double t;
            {
                X87Precision x87(precision);
                t = LibraryTanh(a);
            }
            const long double exact = tanhl(static_cast<long double>(a));
            const double error = static_cast<double>(std::fabs((t - exact) / exact));
            ASSERT_LE(error, kLibraryTanhBound) << "tanh(" << a << ") at x87 precision " << precision;
            worst = std::max(worst, error);
        }
        std::printf("[ bound    ] library tanh, x87 at %s bits: worst %.2f units of 2^-52 (relied on: %.0f)\n",
                    precision == k64Bits ? "64" : "53", worst / 0x1p-52, kLibraryTanhBound / 0x1p-52);
    }
}

// ---------------------------------------------------------------------------
// Inputs on a rounding boundary

// Whether the estimate's interval, narrowed to half its width, holds a float
// rounding boundary: the kernel's own (wider) interval then holds it too.
bool Straddles(float x, float s, float l) {
    double estimate;
    EstimateShapeSse2(&x, &s, &l, &estimate, 1);
    const double half = kShapeIntervalBound / 2;
    return static_cast<float>(estimate * (1.0 - half)) != static_cast<float>(estimate * (1.0 + half));
}

Sample WithSigns(Random& random, Sample v) {
    return {static_cast<float>(random.Sign()) * v.x, static_cast<float>(random.Sign()) * v.s,
            static_cast<float>(random.Sign()) * v.l};
}

// Tiny drives whose product 10 s x l is a float midpoint: s and x powers of
// two, l = L 2^-23 with 5L odd and of 25 bits. tanh(a) is a within a^2 / 3 <
// 2^-61, so the exact value sits on the boundary (a tie, even).
Stretch TinyDriveMidpoints(Random& random, int n) {
    Stretch out;
    while (static_cast<int>(out.size()) < n) {
        const uint32_t odd = (static_cast<uint32_t>(random.Next() % ((1u << 25) / 5 - (1u << 24) / 5)) +
                              (1u << 24) / 5) | 1u;
        if (5ull * odd <= (1ull << 24) || 5ull * odd >= (1ull << 25)) {
            continue;
        }
        const int shape_exponent = static_cast<int>(random.Next() % 11);             // s = 2^-0 .. 2^-10
        const int signal_exponent = 34 - shape_exponent + static_cast<int>(random.Next() % 60);  // a <= 2^-30
        const Sample v = {std::ldexp(1.0f, -signal_exponent), std::ldexp(1.0f, -shape_exponent),
                          std::ldexp(static_cast<float>(odd), -23)};
        out.Add(WithSigns(random, v));
    }
    return out;
}

// Drives near 9, where l tanh(a) crosses the midpoint below l: the smallest
// x at which the formula reaches l, found by bisection over the floats, and
// the few floats around it that the interval test cannot decide.
Stretch SaturationCrossings(Random& random, int n) {
    Stretch out;
    while (static_cast<int>(out.size()) < n) {
        const float s = static_cast<float>(random.Between(0.25, 1.0));
        const float l = static_cast<float>(random.Between(0.1, 2.0));
        uint32_t below = Bits(static_cast<float>(8.0 / (10.0 * s)));   // formula < l
        uint32_t above = Bits(static_cast<float>(10.5 / (10.0 * s)));  // formula == l
        while (above - below > 1) {
            const uint32_t middle = below + (above - below) / 2;
            (ShapeSampleExact(FromBits(middle), s, l) == l ? above : below) = middle;
        }
        for (uint32_t bits = above - 6; bits <= above + 6; ++bits) {
            if (Straddles(FromBits(bits), s, l)) {
                out.Add(WithSigns(random, {FromBits(bits), s, l}));
            }
        }
    }
    return out;
}

struct Family {
    const char* name;
    Stretch samples;
};

std::vector<Family> BoundaryFamilies() {
    Random random(11);
    std::vector<Family> families;
    families.push_back({"tiny drives on a midpoint", TinyDriveMidpoints(random, 4000)});
    families.push_back({"saturation crossings", SaturationCrossings(random, 4000)});
    return families;
}

TEST(SoftDistShaper, inputs_on_a_rounding_boundary_take_the_exact_formula) {
    for (const Family& family : BoundaryFamilies()) {
        SCOPED_TRACE(family.name);
        const Stretch& in = family.samples;
        const int32_t n = static_cast<int32_t>(in.size());
        for (int32_t i = 0; i < n; ++i) {
            ASSERT_TRUE(Straddles(in.x[i], in.s[i], in.l[i])) << Describe(in, i);
        }
        std::vector<float> reference(in.size());
        ShaperCache reference_cache = ZeroCache();
        ASSERT_EQ(ShapeBlockReference(in.x.data(), in.s.data(), in.l.data(), reference.data(), n, reference_cache),
                  n)
            << "every sample differs from the one before it";
        for (const Form& form : FormsHere()) {
            std::vector<float> out(in.size());
            ShaperCache cache = ZeroCache();
            EXPECT_EQ(form.shape_block(in.x.data(), in.s.data(), in.l.data(), out.data(), n, cache), n) << form.name;
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(Bits(out[i]), Bits(reference[i])) << form.name << ", " << Describe(in, i);
            }
        }
        std::printf("[ boundary ] %s: %d samples, all through the exact formula\n", family.name, n);
    }
}

// Each sample alone, at the given x87 precision: its output, and whether
// that output came from the exact formula (at this sample or, for a sample
// that repeats the cache, at the computed sample it repeats).
struct Shaped {
    std::vector<float> output;
    std::vector<bool> exact;
};

Shaped ShapeEach(ShapeBlockFunction shape_block, const Stretch& in, unsigned precision) {
    X87Precision x87(precision);
    Shaped out;
    ShaperCache cache = ZeroCache();
    ShaperCache reference_cache = ZeroCache();
    bool exact = false;
    for (size_t i = 0; i < in.size(); ++i) {
        float y;
        float ignored;
        const int32_t fallbacks = shape_block(&in.x[i], &in.s[i], &in.l[i], &y, 1, cache);
        if (ShapeBlockReference(&in.x[i], &in.s[i], &in.l[i], &ignored, 1, reference_cache) != 0) {
            exact = fallbacks != 0;
        }
        out.exact.push_back(exact);
        out.output.push_back(y);
    }
    return out;
}

TEST(SoftDistShaper, the_x87_precision_changes_only_samples_that_take_the_exact_formula) {
    // A host may run the x87 at 53 bits. The formula's last bit may follow
    // it; a sample the estimate decides must not.
    std::vector<Family> families = BoundaryFamilies();
    Random random(13);
    families.push_back({"noise", Noise(random, 1 << 18)});
    families.push_back({"special values", Draw(DriveRanges().back(), random, 1 << 18)});
    int moved_in_all = 0;
    for (const Family& family : families) {
        SCOPED_TRACE(family.name);
        const Shaped reference64 = ShapeEach(ShapeBlockReference, family.samples, k64Bits);
        const Shaped reference53 = ShapeEach(ShapeBlockReference, family.samples, k53Bits);
        int moved = 0;
        for (size_t i = 0; i < family.samples.size(); ++i) {
            moved += Bits(reference64.output[i]) != Bits(reference53.output[i]) ? 1 : 0;
        }
        for (const Form& form : FormsHere()) {
            const Shaped at64 = ShapeEach(form.shape_block, family.samples, k64Bits);
            const Shaped at53 = ShapeEach(form.shape_block, family.samples, k53Bits);
            for (size_t i = 0; i < family.samples.size(); ++i) {
                ASSERT_EQ(Bits(at64.output[i]), Bits(reference64.output[i])) << form.name << ", " << Describe(family.samples, i);
                ASSERT_EQ(Bits(at53.output[i]), Bits(reference53.output[i])) << form.name << ", " << Describe(family.samples, i);
                ASSERT_EQ(at64.exact[i], at53.exact[i]) << form.name << ", " << Describe(family.samples, i);
                if (Bits(at64.output[i]) != Bits(at53.output[i])) {
                    ASSERT_TRUE(at64.exact[i]) << form.name << ", " << Describe(family.samples, i);
                }
            }
        }
        std::printf("[ x87      ] %s: the formula's result moves at %d of %zu samples at 53 bits\n", family.name,
                    moved, family.samples.size());
        moved_in_all += moved;
    }
    EXPECT_GT(moved_in_all, 0) << "the precision control had no effect: the test proves nothing";
}

TEST(SoftDistShaper, each_form_runs_with_the_stack_a_32_bit_windows_host_leaves_misaligned) {
#if !ZQ_TEST_MISALIGNED_CALLS
    GTEST_SKIP() << "only a 32-bit Windows host may call with the stack aligned to 4 bytes";
#else
    Random random(17);
    const Stretch in = Noise(random, 1024);
    const int32_t n = static_cast<int32_t>(in.size());
    std::vector<float> reference(in.size());
    ShaperCache reference_cache = ZeroCache();
    ShapeBlockReference(in.x.data(), in.s.data(), in.l.data(), reference.data(), n, reference_cache);
    auto word = [](const void* p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); };
    for (const Form& form : FormsHere()) {
        for (int32_t misalign = 0; misalign < 32; misalign += 4) {
            std::vector<float> out(in.size());
            ShaperCache cache = ZeroCache();
            const uint32_t arguments[] = {word(in.x.data()), word(in.s.data()), word(in.l.data()),
                                          word(out.data()),  static_cast<uint32_t>(n), word(&cache)};
            CallWithStackOffset(reinterpret_cast<const void*>(form.shape_block), arguments, 6, misalign);
            for (int32_t i = 0; i < n; ++i) {
                ASSERT_EQ(Bits(out[i]), Bits(reference[i])) << form.name << ", misaligned by " << misalign << ", "
                                                            << Describe(in, i);
            }
            ASSERT_TRUE(SameCache(cache, reference_cache)) << form.name << ", misaligned by " << misalign;
        }
    }
#endif
}

}  // namespace
}  // namespace zq
