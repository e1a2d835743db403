#include "pitchshifter_module.h"

#include <cmath>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "zq_module_entry.h"
#include "zq_pin_table.h"

namespace zq {

namespace {

const int32_t kBufferCapacity = Module::kBufferCapacity;
// The largest ring length L whose entry L + 1, read with weight 0 at the end
// of a pass, still lies inside the buffer.
const int32_t kMaxLength = kBufferCapacity - 2;

const int32_t kOutputPin = 3;
const int32_t kPinCount = 4;

// Indexed by description index (Input, Pitch, Bufer Size, Output); the
// variables are bound in GetPinProperties. Flags stay as the host gave them.
const PinRow kPinTable[kPinCount] = {
    {"Input", kIn, kAudio, "0", nullptr},
    {"Pitch", kIn, kAudio, "5", nullptr},
    {"Bufer Size", kIn, kEnum, "900", "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
    {"Output", kOut, kAudio, nullptr, nullptr},
};

const char kModuleName[] = "Tarvo PitchShifter";
const char kAboutText[] =
    "Tarvo PitchShifter v1.0\n"
    "by T. Rautio\n"
    "tarvo.example.org\n"
    "2004\n"
    "\n"
    "'Almost' Realtime pitchshifting\n"
    "with a touch of zing !\n";

}  // namespace

void Module::FillProperties(ModuleProperties* properties) {
    properties->name = kModuleName;
    properties->id = kModuleName;
    properties->about = kAboutText;
}

bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    void* const variables[kPinCount] = {&m_input, &m_pitch, &m_buffer_size, &m_output};
    return DescribePin(kPinTable, variables, index, properties);
}

void Module::Open() {
    m_write_pos = 0;
    m_last_pitch = -20.0f;
    m_rate = 0.0f;
    m_read_pos = 0.0f;
    m_length = 900;
    for (int32_t i = 0; i < kBufferCapacity; ++i) {
        m_buffer[i] = 0.0f;
    }
    ZQModule_base::Open();
    SetProcessRoutine(Routine<&Module::ShiftPitch>());
    // A host that holds fewer pins than described may lack the output:
    // then neither the clock is read nor a status sent.
    if (ZQPin* output = GetPin(kOutputPin)) {
        output->SendStatus(SampleClock(), kStreaming);
    }
    // The host may write its text here; nothing reads it back.
    char host_text[kHostTextSize] = {};
    CallHost(kQueryHostText, 0, 0, host_text);
}

namespace {

// The ring and both positions over one stretch, held outside the instance so
// that the stores into the ring cannot force the positions back to memory.
struct Ring {
    float* buffer;
    int32_t length;  // L
    float limit;     // L as a float, exact
    float rate;
    float read_pos;
    int32_t write_pos;
    int32_t read_index;
    float fraction;
};

// The per-sample rules over samples begin to end - 1 of the stretch.
inline void StepSamples(Ring& ring, const float* input, float* output, int32_t begin, int32_t end) {
    float* const buffer = ring.buffer;
    const int32_t length = ring.length;
    const float limit = ring.limit;
    const float rate = ring.rate;
    float read_pos = ring.read_pos;
    int32_t write_pos = ring.write_pos;
    int32_t read_index = ring.read_index;
    float fraction = ring.fraction;
    for (int32_t i = begin; i < end; ++i) {
        // Write before read: at rate 1 the read meets the entry just written.
        buffer[write_pos] = input[i];
        ++write_pos;
        if (write_pos > length) {
            write_pos = 0;
        }
        // Both positions lie in 0..kMaxLength: each is at most the largest
        // L it has run under, so entry read_index + 1 is inside the buffer.
        read_index = static_cast<int32_t>(read_pos);
        fraction = read_pos - static_cast<float>(read_index);
        const float a = buffer[read_index];
        const float b = buffer[read_index + 1];
        output[i] = a + fraction * (b - a);
        // A pass always restarts at entry 0; what lay beyond L is dropped.
        // Written as "not at most L" so that a position that were ever not a
        // number would restart too instead of reaching the truncation.
        read_pos += rate;
        if (!(read_pos <= limit)) {
            read_pos = 0.0f;
        }
    }
    ring.read_pos = read_pos;
    ring.write_pos = write_pos;
    ring.read_index = read_index;
    ring.fraction = fraction;
}

// At rate 1: the samples from here up to and including the first one after
// which either position wraps (at least 1).
inline int32_t StepsBeforeWrap(const Ring& ring) {
    const int32_t read_index = static_cast<int32_t>(ring.read_pos);
    const int32_t by_read = read_index <= ring.length ? ring.length - read_index + 1 : 1;
    const int32_t by_write = ring.write_pos <= ring.length ? ring.length - ring.write_pos + 1 : 1;
    return by_read < by_write ? by_read : by_write;
}

#if defined(__SSE2__)
// The same rules, four samples at a time, for rate 1 from a whole-numbered
// read position over `count` samples (a multiple of 4) in which neither
// position wraps before the last advance. Every position is then exact, the
// fraction is +0 and the two positions keep a fixed distance d, which says
// whether the entries a sample reads were written before it (d < 0: store
// first) or only after it (d > 0: load first); at d = 0 entry a is the
// sample itself and entry b the old one. Bit for bit as StepSamples.
inline void StepInStep(Ring& ring, const float* input, float* output, int32_t begin, int32_t count) {
    float* const buffer = ring.buffer;
    const int32_t read0 = static_cast<int32_t>(ring.read_pos);
    const int32_t write0 = ring.write_pos;
    const int32_t distance = read0 - write0;
    const __m128 fraction = _mm_setzero_ps();
    for (int32_t j = 0; j < count; j += 4) {
        // Loaded first: the host may hand over one block as input and output.
        const __m128 x = _mm_loadu_ps(input + begin + j);
        __m128 a;
        __m128 b;
        if (distance < 0) {
            _mm_storeu_ps(buffer + write0 + j, x);
            a = _mm_loadu_ps(buffer + read0 + j);
            b = _mm_loadu_ps(buffer + read0 + j + 1);
        } else {
            a = distance == 0 ? x : _mm_loadu_ps(buffer + read0 + j);
            b = _mm_loadu_ps(buffer + read0 + j + 1);
            _mm_storeu_ps(buffer + write0 + j, x);
        }
        _mm_storeu_ps(output + begin + j, _mm_add_ps(a, _mm_mul_ps(fraction, _mm_sub_ps(b, a))));
    }
    ring.write_pos = write0 + count > ring.length ? 0 : write0 + count;
    const float read_pos = static_cast<float>(read0 + count);
    ring.read_pos = read_pos <= ring.limit ? read_pos : 0.0f;
    ring.read_index = read0 + count - 1;
    ring.fraction = 0.0f;
}
#endif

}  // namespace

void Module::ShiftPitch(int32_t buffer_offset, int32_t sampleFrames) {
    // Every list value is kept as it is. A value the list never gives is
    // held inside 0..kMaxLength, so entry L + 1 always exists; a negative
    // value would act as 0 anyway (a ring of one entry).
    int32_t length = m_buffer_size;
    if (length < 0) {
        length = 0;
    } else if (length > kMaxLength) {
        length = kMaxLength;
    }
    m_length = length;

    // Ordered comparison: a Pitch that is not a number leaves the rate.
    const float pitch = m_pitch[buffer_offset];
    if (pitch < m_last_pitch || pitch > m_last_pitch) {
        m_last_pitch = pitch;
        m_rate = static_cast<float>(std::pow(2.0, static_cast<double>(pitch) * 10.0 - 5.0));
    }
    if (sampleFrames <= 0) {
        return;
    }

    const float* input = m_input + buffer_offset;
    float* output = m_output + buffer_offset;
    Ring ring = {m_buffer, length, static_cast<float>(length), m_rate,
                 m_read_pos, m_write_pos, m_read_index, m_fraction};
    if (ring.rate == 1.0f) {
        // The unchanged pitch, the common case, runs four samples at a time
        // between wraps whenever the read position is whole.
        for (int32_t i = 0; i < sampleFrames;) {
            int32_t steps = StepsBeforeWrap(ring);
            if (steps > sampleFrames - i) {
                steps = sampleFrames - i;
            }
            int32_t in_step = 0;
#if defined(__SSE2__)
            if (static_cast<float>(static_cast<int32_t>(ring.read_pos)) == ring.read_pos) {
                in_step = steps & ~3;
                if (in_step > 0) {
                    StepInStep(ring, input, output, i, in_step);
                }
            }
#endif
            StepSamples(ring, input, output, i + in_step, i + steps);
            i += steps;
        }
    } else {
        StepSamples(ring, input, output, 0, sampleFrames);
    }
    m_read_pos = ring.read_pos;
    m_write_pos = ring.write_pos;
    m_read_index = ring.read_index;
    m_fraction = ring.fraction;
}

}  // namespace zq

ZQ_MODULE(Module, 0xF8831000u);
