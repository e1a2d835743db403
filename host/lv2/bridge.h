// The bridge: one LV2 plug-in instance playing one module instance through
// the host library, the way the host application plays it (host_part.h).
// Generic: what it drives comes from its bundle (bundle_info.h), the
// module's own pin table and its declarations in the data file beside it
// (lv2_ports.h), and the plug-in's variant (plugin_variants.h).
// bridge_entry.cpp gives LV2 hosts a descriptor for each plug-in of the
// bundle.
//
// What an LV2 host sees:
// - Start: at the first run after activate every input is told its status:
//   a connected audio port Streaming, an unconnected one (null) Static and
//   "not connected" (IsInputConnected), a control Static with its value. A
//   signal input the variant has no port for is always unconnected; a
//   hidden setting is Static at its declared value.
// - What the host puts on a port reaches the module as control_values.h
//   says: controls brought into their ranges, a number in a unit turned into
//   the pin value by the host library's one conversion, a toggle to its
//   pin's two values, Enum values to a choice of their lists, a value that
//   is not finite replaced by the last good one, a sample that is not
//   finite as 0.
// - The bypass ("enabled") fades each output to its dry input and back
//   (bypass.h).
// - A control whose value (as the module gets it) differs from the one last
//   told reaches the module as a ChangedOnce update at the run's first
//   sample; an audio port plugged in or out between runs starts again
//   (Streaming, or Static and not connected).
// - Sleep is honoured: the module is not called while it sleeps, each output
//   holds its last sample, and a non-zero sample on a connected audio input
//   or a control change wakes it (Resume, then the fresh status).
// - Every sample of every connected output is written at every run: the
//   module writes the instance's own output blocks, which keep what a routine
//   leaves unwritten as the host application's blocks do, and the bridge
//   copies them out. Buffers may move at every run and an output may be an
//   input's buffer; the module reads its inputs from the host's buffers
//   where it can take them (an Audio pin with a variable) and from copies in
//   its own blocks otherwise.
// - Block lengths: the module is told the host's nominal block length, else
//   its maximum; run(n) takes any n, cut into pieces of at most the maximum
//   (kFallbackLongest when the host gives none). A host that gives no length
//   at all may call with any length down to one sample, so the module is
//   told 1: lv2apply, which runs one frame at a time, is such a host.
// - run before activate, or after deactivate, writes silence.
//
// Real-time: Run allocates nothing, takes no lock and makes no system call
// (the host library's request list is off and its event room reserved). A
// piece tells each input at most once, as the first piece after activation
// does: a version 1 module's queue, which reuses its nodes, allocates none
// after that first piece.
#ifndef ZQ_HOST_LV2_BRIDGE_H
#define ZQ_HOST_LV2_BRIDGE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bundle_info.h"
#include "bypass.h"
#include "lv2_ports.h"
#include "musician_values.h"
#include "plugin_variants.h"
#include "zq_host.h"

namespace zq::host::lv2 {

// What the host's options say of its run lengths; 0 where it says nothing.
struct BlockLengths {
    int32_t max = 0;
    int32_t nominal = 0;
};

// The longest piece the module gets when the host gives no maximum, and the
// longest it ever gets (a larger maximum is cut down to it).
const int32_t kFallbackLongest = 4096;
const int32_t kLongestPiece = 16384;

// The longest call the bridge makes into the module, and the block size it
// announces, for the host's lengths (see above).
int32_t PieceLength(BlockLengths lengths);
int32_t AnnouncedBlock(BlockLengths lengths);

class Bridge {
public:
    // Loads the bundle's module and its data file and opens an instance of
    // it at `sample_rate` for the plug-in `uri`; null with `error` when the
    // bundle holds no such plug-in, the module is missing or is no module,
    // its data file does not read, or it no longer has the ports the bundle
    // describes.
    static std::unique_ptr<Bridge> Create(const std::string& bundle, const BundleInfo& info, const std::string& uri,
                                          double sample_rate, BlockLengths lengths, std::string* error);

    uint32_t port_count() const { return static_cast<uint32_t>(m_ports.size()); }
    void ConnectPort(uint32_t port, void* data);
    // A second activation starts from a fresh module instance; false with
    // `error` when it cannot be made (runs then write silence).
    bool Activate(std::string* error);
    void Deactivate() { m_active = false; }
    void Run(uint32_t n);

private:
    struct PortState {
        Port port;
        void* data = nullptr;      // as the host connected it
        float* block = nullptr;    // the instance's own block for the pin
        bool direct = false;       // kAudioIn: the pin can take the host's buffer
        float fill = 0.0f;         // kAudioIn: what an unconnected input carries
        bool connected = false;    // kAudioIn: as last told
        bool restarted = false;    // kAudioIn: told its start in this piece
        float* bound = nullptr;    // kAudioIn: where the pin's variable points (null: its own block)
        float held = 0.0f;         // kAudioOut: the last sample put out
        PortState* dry = nullptr;  // kAudioOut: its dry input (bypass.h), null for silence
        float host_value = 0.0f;   // kControl: the host's value last read...
        float told = 0.0f;         // ...and the pin value it came to, last told
        UnitMapping mapping;       // kControl in a unit: to the pin value at the rate
        int32_t told_value = 0;    // kEnum: the list value last told
        std::vector<float> dry_copy;  // kAudioIn: this piece's samples, kept for a bypass
    };

    Bridge() = default;
    bool MakeInstance(std::string* error);
    void AssignPorts(const std::vector<Port>& ports, Instance* instance);
    void RunPiece(uint32_t offset, int32_t n);
    void TellInputs();
    void TellControl(PortState* state, uint32_t now);
    void TellFixed(uint32_t now);
    void FeedInput(PortState* state, uint32_t offset, int32_t n);
    void PutOutputs(bool ran, uint32_t offset, int32_t n);
    void SilenceOutputs(uint32_t n);
    void Bind(PortState* state, float* samples);
    void PairDryInputs();

    std::string m_module_path;
    std::vector<std::string> m_symbols;  // as the bundle describes the ports
    ModuleDeclarations m_declarations;
    Variant m_variant;
    std::vector<FixedPin> m_fixed;
    double m_sample_rate = 44100.0;
    int32_t m_piece = 1;
    int32_t m_announced = 1;
    std::shared_ptr<Library> m_library;
    std::unique_ptr<Instance> m_instance;
    std::vector<PortState> m_ports;
    // The ports by kind, in port order, so that a run visits only what it needs.
    std::vector<PortState*> m_audio_inputs, m_audio_outputs, m_controls;
    PortState* m_enabled = nullptr;
    Bypass m_bypass;
    bool m_active = false;
    bool m_used = false;     // activated before: the next activation starts afresh
    bool m_started = false;  // the start statuses are told
};

}  // namespace zq::host::lv2

#endif
