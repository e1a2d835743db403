#include "softdist_module.h"

#include <cmath>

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
    m_shape_block = ChooseShapeBlock();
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
    ShaperCache cache = {m_last_input, m_last_shape, m_last_limit, m_last_output};
    m_shape_block(m_input + buffer_offset, m_shape + buffer_offset, m_limit + buffer_offset,
                  m_output + buffer_offset, sampleFrames, cache);
    m_last_input = cache.input;
    m_last_shape = cache.shape;
    m_last_limit = cache.limit;
    m_last_output = cache.output;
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
