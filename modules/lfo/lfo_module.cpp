#include "lfo_module.h"

#include "lfo_random.h"
#include "zq_module_entry.h"
#include "zq_pin_table.h"

namespace zq {

namespace {

const char kName[] = "Tarvo LFO";
const char kAbout[] =
    "Tarvo LFO\n"
    "Written by Aino Vesterberg\n"
    "www.example.org/tarvo\n"
    "2004\n"
    "\n"
    "LFO wave oscillator\n"
    "Not for audio use";

enum PinNumber : int32_t { kSpeedPin = 0, kWavePin = 1, kOutputPin = 2, kPinCount = 3 };

// Indexed by PinNumber. Speed's default is on the host's scale of ten units
// per sample unit; Wave's default "1" makes the Saw the initial shape. Flags
// stay as the host gave them.
const PinRow kPins[kPinCount] = {
    {"Speed", kIn, kAudio, "0", nullptr},
    {"Wave", kIn, kEnum, "1",
     "Sine=0,Saw=1,Ramp=2,100% Pulse=3,50% Pulse=4,25% Pulse=5,Fast Rand=6,Slow Rand=7"},
    {"Output", kOut, kAudio, nullptr, nullptr},
};

enum Wave : int32_t {
    kSine = 0,  // a linear triangle; the list calls it Sine
    kSaw = 1,
    kRamp = 2,
    kPulse100 = 3,
    kPulse50 = 4,
    kPulse25 = 5,
    kFastRand = 6,
    kSlowRand = 7,
};

// Speeds at or below this, and not-a-number, run at this Speed. As a float
// the constant lies just below 0.0001, and every float above it is above
// 0.0001 too, so comparing in float decides as comparing in double would.
const float kMinimumSpeed = 0.0001f;
// Phase per sample per unit of Speed. The product is formed in double and
// rounded once to float: that gives the correctly rounded float of
// Speed x 0.00025, which a float product with a rounded constant would miss
// for more than half of all Speeds.
const double kPhasePerSpeed = 0.00025;

const float kPhaseTop = 0.5f;      // Saw wraps from here to kPhaseBottom
const float kPhaseBottom = -0.5f;  // Ramp wraps from here to kPhaseTop
const float kTriangleTop = 0.5f;
const float kTriangleBottom = -0.5f;
const float kRising = 1.0f;
const float kFalling = 0.0f;
const float kHigh = 0.5f;
const float kLow = -0.5f;
// Pulse thresholds: high for 50 %, 75 % and 87 % of the cycle.
const float kPulse100Threshold = 0.0f;
const float kPulse50Threshold = -0.25f;
// Float and double comparisons with -0.37 agree: the float lies below it.
const float kPulse25Threshold = -0.37f;
// Fast Rand draws when the phase reaches this and restarts from 0. The float
// lies just above 0.05, the float below it under 0.05.
const float kFastDrawPhase = 0.05f;

}  // namespace

#if defined(ZQ_LFO_RANDOM_PER_INSTANCE)
Module::Module(HostCallback host_callback, intptr_t host_data)
    : ZQModule_base(host_callback, host_data), m_random_state(kRandomInitialState) {}

float Module::DrawLevel() { return NextRandomLevel(&m_random_state); }
#else
Module::Module(HostCallback host_callback, intptr_t host_data) : ZQModule_base(host_callback, host_data) {}

float Module::DrawLevel() { return NextRandomLevel(); }
#endif

Module::~Module() = default;

void Module::OnPinStatusChanged(ZQPin*) {}

void Module::FillProperties(ModuleProperties* properties) {
    properties->name = kName;
    properties->id = kName;
    properties->about = kAbout;
}

bool Module::GetPinProperties(int32_t index, PinProperties* properties) {
    void* const variables[kPinCount] = {&m_speed, &m_wave, &m_output};
    return DescribePin(kPins, variables, index, properties);
}

void Module::Open() {
    m_phase = 0.0f;
    m_level = 0.0f;
    m_tri_value = 0.0f;
    m_tri_direction = kRising;
    ZQModule_base::Open();
    SetProcessRoutine(Routine<&Module::GenerateWaves>());
    // A host that holds fewer pins than described (none without a callback)
    // has no Output pin to tell about: then neither clock nor status is asked.
    if (ZQPin* output = GetPin(kOutputPin)) {
        output->SendStatus(SampleClock(), kStreaming);
    }
    char host_text[kHostTextSize] = {};
    CallHost(kQueryHostText, 0, 0, host_text);
}

void Module::GenerateWaves(int32_t buffer_offset, int32_t sampleFrames) {
    float speed = m_speed[buffer_offset];
    if (!(speed > kMinimumSpeed)) {
        speed = kMinimumSpeed;
    }
    m_increment = static_cast<float>(static_cast<double>(speed) * kPhasePerSpeed);
    const int32_t wave = m_wave;
    if (wave < kSine || wave > kSlowRand) {
        return;
    }
    if (sampleFrames <= 0) {
        return;
    }
    float* output = m_output + buffer_offset;
    switch (wave) {
    case kSine:
        GenerateTriangle(output, sampleFrames);
        break;
    case kSaw:
        GenerateSaw(output, sampleFrames);
        break;
    case kRamp:
        GenerateRamp(output, sampleFrames);
        break;
    case kPulse100:
        GeneratePulse(output, sampleFrames, kPulse100Threshold);
        break;
    case kPulse50:
        GeneratePulse(output, sampleFrames, kPulse50Threshold);
        break;
    case kPulse25:
        GeneratePulse(output, sampleFrames, kPulse25Threshold);
        break;
    case kFastRand:
        GenerateFastRandom(output, sampleFrames);
        break;
    default:
        GenerateSlowRandom(output, sampleFrames);
        break;
    }
}

// The loops work on local copies of the members: the output block might
// alias them as far as the compiler knows.

void Module::GenerateTriangle(float* output, int32_t sampleFrames) {
    const float increment = m_increment;
    float value = m_tri_value;
    float direction = m_tri_direction;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        // Turns only once at or past the limit, keeping the overshoot.
        if (direction >= kRising) {
            value += increment;
            if (value >= kTriangleTop) {
                direction = kFalling;
            }
        } else {
            value -= increment;
            if (value <= kTriangleBottom) {
                direction = kRising;
            }
        }
        output[i] = value;
    }
    m_tri_value = value;
    m_tri_direction = direction;
}

void Module::GenerateSaw(float* output, int32_t sampleFrames) {
    const float increment = m_increment;
    float phase = m_phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        phase += increment;
        if (phase >= kPhaseTop) {
            phase = kPhaseBottom;  // the overshoot is dropped
        }
        output[i] = phase;
    }
    m_phase = phase;
}

void Module::GenerateRamp(float* output, int32_t sampleFrames) {
    const float increment = m_increment;
    float phase = m_phase;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        phase -= increment;
        if (phase <= kPhaseBottom) {
            phase = kPhaseTop;
        }
        output[i] = phase;
    }
    m_phase = phase;
}

inline void Module::GeneratePulse(float* output, int32_t sampleFrames, float threshold) {
    const float increment = m_increment;
    float phase = m_phase;
    float level = m_level;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        phase += increment;
        if (phase >= kPhaseTop) {
            phase = kPhaseBottom;
        }
        level = phase > threshold ? kHigh : kLow;
        output[i] = level;
    }
    m_phase = phase;
    m_level = level;
}

void Module::GenerateFastRandom(float* output, int32_t sampleFrames) {
    const float increment = m_increment;
    float phase = m_phase;
    float level = m_level;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        phase += increment;
        if (phase >= kFastDrawPhase) {
            phase = 0.0f;
            level = DrawLevel();
        }
        output[i] = level;
    }
    m_phase = phase;
    m_level = level;
}

void Module::GenerateSlowRandom(float* output, int32_t sampleFrames) {
    const float increment = m_increment;
    float phase = m_phase;
    float level = m_level;
    for (int32_t i = 0; i < sampleFrames; ++i) {
        phase += increment;
        if (phase >= kPhaseTop) {
            phase = kPhaseBottom;
            level = DrawLevel();
        }
        output[i] = level;
    }
    m_phase = phase;
    m_level = level;
}

}  // namespace zq

ZQ_MODULE(Module, 0x840F01F8u);
