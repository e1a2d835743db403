// Tarvo PitchShifter: writes its input into a ring at one entry per sample
// and reads the ring back, linearly interpolated, at 2^(10 * Pitch - 5)
// entries per sample. There is no crossfade: where one position passes the
// other the output jumps.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>

#include "zq_module_entry.h"

namespace zq {

namespace {

const int32_t kBufferCapacity = 100000;  // entries of m_buffer
// The largest ring length L whose entry L + 1, read with weight 0 at the end
// of a pass, still lies inside the buffer.
const int32_t kMaxLength = kBufferCapacity - 2;

const int32_t kInputPin = 0;
const int32_t kPitchPin = 1;
const int32_t kBufferSizePin = 2;
const int32_t kOutputPin = 3;
const int32_t kPinCount = 4;

struct PinRow {
    int32_t direction;
    int32_t datatype;
    const char* name;
    const char* default_value;
    const char* datatype_extra;
};

// Indexed by description index; the variables are bound in GetPinProperties.
const PinRow kPinTable[kPinCount] = {
    {kIn, kAudio, "Input", "0", nullptr},
    {kIn, kAudio, "Pitch", "5", nullptr},
    {kIn, kEnum, "Bufer Size", "900", "Small=225,Medium=450,Average=900,Large=1800,Extra Large=3600"},
    {kOut, kAudio, "Output", nullptr, nullptr},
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

class Module : public ZQModule_base {
public:
    // Sets nothing of its own: Open gives every member its first value.
    Module(HostCallback host_callback, intptr_t host_data) : ZQModule_base(host_callback, host_data) {}
    ~Module() override {}

    static void FillProperties(ModuleProperties* properties) {
        properties->name = kModuleName;
        properties->id = kModuleName;
        properties->about = kAboutText;
    }

    void OnPinStatusChanged(ZQPin*) override {}

    bool GetPinProperties(int32_t index, PinProperties* properties) override {
        if (index < 0 || index >= kPinCount) {
            return false;
        }
        void* const variables[kPinCount] = {&m_input, &m_pitch, &m_buffer_size, &m_output};
        const PinRow& row = kPinTable[index];
        properties->variable = variables[index];
        properties->direction = row.direction;
        properties->datatype = row.datatype;
        properties->name = row.name;
        properties->default_value = row.default_value;
        properties->datatype_extra = row.datatype_extra;
        return true;
    }

    void Open() override {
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

    void ShiftPitch(int32_t buffer_offset, int32_t sampleFrames);

private:
    float* m_input;
    float* m_pitch;
    float* m_output;
    int16_t m_buffer_size;
    int32_t m_length;
    float m_buffer[kBufferCapacity];
    float m_read_pos;
    float m_last_pitch;
    float m_rate;
    int32_t m_read_index;
    float m_fraction;
    int32_t m_write_pos;
};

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

    // Locals, so the stores into the ring cannot force the positions back
    // to memory on every sample.
    const float* input = m_input + buffer_offset;
    float* output = m_output + buffer_offset;
    float* buffer = m_buffer;
    const float limit = static_cast<float>(length);  // exact: length < 2^24
    const float rate = m_rate;
    float read_pos = m_read_pos;
    int32_t write_pos = m_write_pos;
    int32_t read_index = m_read_index;
    float fraction = m_fraction;

    for (int32_t i = 0; i < sampleFrames; ++i) {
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

    m_read_pos = read_pos;
    m_write_pos = write_pos;
    m_read_index = read_index;
    m_fraction = fraction;
}

const int32_t kModuleMagic = static_cast<int32_t>(0xF8831000u);

ZQModule_base* CreateModule(HostCallback host_callback, intptr_t host_data) {
    return new (std::nothrow) Module(host_callback, host_data);
}

void FillModuleProperties(ModuleProperties* properties) { Module::FillProperties(properties); }

}  // namespace zq
