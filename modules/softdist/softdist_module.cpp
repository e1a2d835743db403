#include "softdist_module.h"

#include <cmath>

#include "softdist_formula.h"
#include "zq_module_entry.h"
#include "zq_pin_table.h"

namespace zq {

namespace {

enum SoftDistPin : int32_t {
    kSignalIn = 0,
    kShape = 1,
    kLimit = 2,
    kSignalOut = 3,
};
const int32_t kInputCount = 3;
const int32_t kPinCount = 4;

// Indexed by SoftDistPin. The rows leave datatype_extra and flags as the host
// gave them.
const PinRow kPinTable[kPinCount] = {
    {"Signal In", kIn, kAudio, "0"},
    {"Shape", kIn, kAudio, "5"},
    {"Limit", kIn, kAudio, "5"},
    {"Signal Out", kOut, kAudio, "0"},
};

const char kName[] = "Soft Dist";
const char kId[] = "Orsel warps the hyperbolic tangent";
const char kAbout[] =
    "Soft Distortion module V1.1\n"
    "Written by Mira Orsel, 2026\n"
    "(c) 2026 Orsel Audio. All rights reserved.\n"
    "http://www.orsel-audio.example\n"
    "softdist@orsel-audio.example";

// A pair counts as changed only when both are numbers and differ: a
// not-a-number on either side, and +0.0 against -0.0, count as equal.
inline bool Changed(float value, float last) { return std::islessgreater(value, last); }

}  // namespace

bool Module::GetModuleProperties(ModuleProperties* properties) {
    properties->name = kName;
    properties->id = kId;
    properties->about = kAbout;
    return true;
}

bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    void* const variables[kPinCount] = {&m_input, &m_shape, &m_limit, &m_output};
    return DescribePin(kPinTable, variables, index, properties);
}

void Module::Open() {
    SetProcessRoutine(Routine<&Module::ShapeSignal>());
    ZQModule_base::Open();
    m_last_input = 0.0f;
    m_last_shape = 0.0f;
    m_last_limit = 0.0f;
    m_last_output = 0.0f;  // the shaped value of three zeros
}

void Module::OnPinStatusChanged(ZQPin*) {
    // A ChangedOnce input still reads 1 here: the framework lets it fall back
    // to Static only after this returns.
    int32_t highest = INT32_MIN;
    for (int32_t i = 0; i < kInputCount; ++i) {
        if (ZQPin* input = GetPin(i)) {
            if (input->m_status > highest) {
                highest = input->m_status;
            }
        }
    }
    if (ZQPin* output = GetPin(kSignalOut)) {
        output->SendStatus(SampleClock(), highest);
    }
    if (highest < kStreaming) {
        // Every change while static starts the countdown afresh.
        m_static_count = BlockSize();
        SetProcessRoutine(Routine<&Module::ShapeSignalStatic>());
    } else {
        SetProcessRoutine(Routine<&Module::ShapeSignal>());
    }
}

void Module::ShapeSignal(int32_t buffer_offset, int32_t sampleFrames) {
    if (sampleFrames <= 0) {
        return;
    }
    const float* input = m_input + buffer_offset;
    const float* shape = m_shape + buffer_offset;
    const float* limit = m_limit + buffer_offset;
    float* output = m_output + buffer_offset;
    // The cache in locals: the output block may not alias it, but the
    // compiler cannot know that.
    float last_input = m_last_input;
    float last_shape = m_last_shape;
    float last_limit = m_last_limit;
    float last_output = m_last_output;
    // Each pass takes one sample that may have changed, then the run of
    // unchanged samples after it in a loop of its own, which keeps the cache
    // in registers (the tanh call in the first part clobbers them).
    int32_t i = 0;
    while (i < sampleFrames) {
        const float x = input[i];
        const float s = shape[i];
        const float l = limit[i];
        if (Changed(x, last_input) || Changed(s, last_shape) || Changed(l, last_limit)) {
            last_output = ShapeSample(x, s, l);
            last_input = x;
            last_shape = s;
            last_limit = l;
        }
        output[i] = last_output;
        ++i;
        while (i < sampleFrames && !Changed(input[i], last_input) && !Changed(shape[i], last_shape) &&
               !Changed(limit[i], last_limit)) {
            output[i] = last_output;
            ++i;
        }
    }
    m_last_input = last_input;
    m_last_shape = last_shape;
    m_last_limit = last_limit;
    m_last_output = last_output;
}

void Module::ShapeSignalStatic(int32_t buffer_offset, int32_t sampleFrames) {
    ShapeSignal(buffer_offset, sampleFrames);
    // Once run out the count only has to stay at or below 0; stopping there
    // keeps it from wrapping to a large positive value after 2^31 samples,
    // which would silence the sleep requests for as long again.
    if (m_static_count > 0) {
        m_static_count -= sampleFrames;
    }
    if (m_static_count > 0) {
        return;
    }
    if (!IsEventQueueEmpty()) {
        return;
    }
    CallHost(kRequestSleep);
}

}  // namespace zq

ZQ_MODULE(Module, 0xF8558B01u);
