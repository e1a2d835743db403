// One instance driven the way the checks drive it: inputs filled around
// their defaults, statuses sent, outputs scanned after every block.
#ifndef ZQ_HOST_ZQHOST_VALIDATE_SESSION_H
#define ZQ_HOST_ZQHOST_VALIDATE_SESSION_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "check.h"
#include "signals.h"
#include "validate.h"
#include "zq_host.h"

namespace zqhost {
namespace validate {

// What the output blocks held after one or more blocks.
struct OutputStats {
    int64_t samples = 0;
    int64_t nonfinite = 0;
    int64_t subnormal = 0;
    float peak = 0.0f;          // largest finite magnitude
    int64_t first_bad = -1;     // position (samples since Open) of the first non-finite sample
    int32_t first_bad_pin = -1;
    void Add(const OutputStats& other);
};

// Host configuration for a rate and an announced block size.
zq::host::HostConfig MakeConfig(double sample_rate, int32_t block_size);

class Session {
public:
    // Creates the instance; throws std::runtime_error when the module makes none.
    Session(const CheckContext& context, const zq::host::HostConfig& config);

    // Opens the instance and sorts its described pins by kind.
    void Open();

    zq::host::Instance& instance() { return *m_instance; }
    const std::vector<int32_t>& audio_inputs() const { return m_audio_inputs; }
    const std::vector<int32_t>& outputs() const { return m_outputs; }
    const std::vector<int32_t>& enums() const { return m_enums; }  // Enum inputs and settings
    const std::vector<int32_t>& inputs() const { return m_inputs; }  // every non-output pin
    const zq::host::PinInfo& pin(int32_t number) const;
    // The pin number of the described pin called `name`, -1 if none.
    int32_t PinNamed(const std::string& name) const;
    float Default(int32_t pin) const;
    std::vector<zq::host::EnumChoice> Choices(int32_t pin) const;

    // Every Audio input for the next n samples: its default + amplitude × signal.
    void FillInputs(int32_t n, Signal signal, Rng& rng, float amplitude);
    // A PinUpdate at the current clock on every Audio input.
    void SendStatusAll(int32_t status);
    // An Enum value at the current clock (version 2 writes the variable when due).
    void SetEnum(int32_t pin, int32_t value);

    // Fills the output blocks with `fill`, runs one block and scans the outputs.
    OutputStats Run(int32_t n, float fill = 0.0f);
    // The samples of every output pin of the last block, appended pin after pin.
    void AppendOutputs(int32_t n, std::vector<float>* out);

    int64_t position() const { return m_position; }  // samples run since Open

private:
    const CheckContext& m_context;
    std::unique_ptr<zq::host::Instance> m_instance;
    int32_t m_described = 0;
    std::vector<int32_t> m_audio_inputs, m_outputs, m_enums, m_inputs;
    int64_t m_position = 0;
};

// A block size for one block: `listed` itself, or a random size when it is 0.
int32_t PickBlock(int32_t listed, Rng& rng);
// The block size a host announces before running `listed` sizes.
int32_t AnnouncedBlock(int32_t listed);

// "44100 Hz", "22050.5 Hz".
std::string Rate(double rate);
// The strictness as a work factor: 1 at level 1 up to 10 at level 10.
int Work(const CheckContext& context);

}  // namespace validate
}  // namespace zqhost

#endif
