#include "module_probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <unistd.h>

#include "child_process.h"
#include "tool_error.h"
#include "wire.h"

namespace zqhost {

namespace {

// What the child sends, record by record: each step just before it runs,
// then the description (or the reason it was refused), then kDone once the
// trial run is over.
enum Record : uint32_t { kStep = 1, kRefused = 2, kDescription = 3, kDone = 4 };

void PutPin(std::string* wire, const zq::host::PinInfo& pin) {
    PutNumber(wire, static_cast<uint32_t>(pin.index));
    PutNumber(wire, static_cast<uint32_t>(pin.direction));
    PutNumber(wire, static_cast<uint32_t>(pin.datatype));
    PutNumber(wire, static_cast<uint32_t>(pin.flags));
    PutNumber(wire, (pin.has_default ? 1u : 0u) | (pin.has_extra ? 2u : 0u) | (pin.variable != nullptr ? 4u : 0u));
    PutText(wire, pin.name);
    PutText(wire, pin.default_value);
    PutText(wire, pin.datatype_extra);
}

bool GetPin(WireReader* reader, zq::host::PinInfo* pin) {
    uint32_t bits = 0;
    if (!reader->Number(&pin->index) || !reader->Number(&pin->direction) || !reader->Number(&pin->datatype) ||
        !reader->Number(&pin->flags) || !reader->Number(&bits) || !reader->Text(&pin->name) ||
        !reader->Text(&pin->default_value) || !reader->Text(&pin->datatype_extra)) {
        return false;
    }
    pin->has_default = (bits & 1u) != 0;
    pin->has_extra = (bits & 2u) != 0;
    // The child's address means nothing here; only whether there is one.
    pin->variable = (bits & 4u) != 0 ? reinterpret_cast<void*>(uintptr_t{1}) : nullptr;
    return true;
}

std::string EncodeDescription(int version, const zq::host::ModuleInfo& info) {
    std::string wire;
    PutNumber(&wire, kDescription);
    PutNumber(&wire, static_cast<uint32_t>(version));
    PutNumber(&wire, static_cast<uint32_t>(info.revision));
    PutNumber(&wire, static_cast<uint32_t>(info.flags));
    PutNumber(&wire, info.flags_written ? 1u : 0u);
    PutText(&wire, info.name);
    PutText(&wire, info.id);
    PutText(&wire, info.about);
    PutNumber(&wire, static_cast<uint32_t>(info.pins.size()));
    for (const zq::host::PinInfo& pin : info.pins) {
        PutPin(&wire, pin);
    }
    PutNumber(&wire, static_cast<uint32_t>(info.warnings.size()));
    for (const std::string& warning : info.warnings) {
        PutText(&wire, warning);
    }
    return wire;
}

bool DecodeDescription(WireReader* reader, ModuleDescription* description) {
    zq::host::ModuleInfo& info = description->info;
    uint32_t version = 0;
    uint32_t flags_written = 0;
    uint32_t pins = 0;
    uint32_t warnings = 0;
    if (!reader->Number(&version) || !reader->Number(&info.revision) || !reader->Number(&info.flags) ||
        !reader->Number(&flags_written) || !reader->Text(&info.name) || !reader->Text(&info.id) ||
        !reader->Text(&info.about) || !reader->Number(&pins) || pins > zq::host::kMaxPinDescriptions) {
        return false;
    }
    description->version = static_cast<int>(version);
    info.flags_written = flags_written != 0;
    info.pins.resize(pins);
    for (zq::host::PinInfo& pin : info.pins) {
        if (!GetPin(reader, &pin)) {
            return false;
        }
    }
    if (!reader->Number(&warnings)) {
        return false;
    }
    for (uint32_t i = 0; i < warnings; ++i) {
        std::string warning;
        if (!reader->Text(&warning)) {
            return false;
        }
        info.warnings.push_back(warning);
    }
    return true;
}

std::string StepRecord(const std::string& step) {
    std::string wire;
    PutNumber(&wire, kStep);
    PutText(&wire, step);
    return wire;
}

std::string StepText(const char* step, int32_t pin) {
    return pin >= 0 ? std::string(step) + " for pin " + std::to_string(pin) : std::string(step);
}

// Tells the parent of every call the trial run makes into the module.
class TrialSteps : public zq::host::CallObserver {
public:
    explicit TrialSteps(int data_fd) : m_fd(data_fd) {}
    void BeforeCall(zq::host::ModuleCall call, int32_t, int32_t) override {
        const char* name = call == zq::host::ModuleCall::kProcess    ? "process"
                           : call == zq::host::ModuleCall::kEvent    ? "event_entry"
                           : call == zq::host::ModuleCall::kAddEvent ? "AddEvent"
                                                                     : "Resume";
        SendToParent(m_fd, StepRecord(std::string(name) + " (trial run)"));
    }
    void AfterCall(zq::host::ModuleCall, int32_t, int32_t) override {}

private:
    int m_fd;
};

// The child's work: load and describe, then one trial run as a host does it.
int DescribeInChild(int data_fd, const HeldModule& image, const ProbeOptions& options) {
    std::string error;
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(
        image.loader_path(), &error,
        [data_fd](const char* step, int32_t pin) { SendToParent(data_fd, StepRecord(StepText(step, pin))); });
    if (library == nullptr) {
        std::string wire;
        PutNumber(&wire, kRefused);
        PutText(&wire, error.empty() ? "it does not load" : image.Shown(error));
        return SendToParent(data_fd, wire) ? 0 : 1;
    }
    if (!SendToParent(data_fd, EncodeDescription(library->version(), library->info()))) {
        return 1;
    }
    zq::host::HostConfig config;
    config.sample_rate = static_cast<float>(options.sample_rate);
    config.block_size = options.block;
    config.max_block = options.block;
    config.record_requests = false;
    SendToParent(data_fd, StepRecord(library->version() == 1 ? "main (trial run)" : "makeModule (trial run)"));
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    if (instance == nullptr) {
        std::string wire;
        PutNumber(&wire, kRefused);
        PutText(&wire, image.Shown(error));
        return SendToParent(data_fd, wire) ? 0 : 1;
    }
    SendToParent(data_fd, StepRecord("Open (trial run)"));
    instance->Open();
    for (int32_t p = 0; p < instance->pin_blocks(); ++p) {
        const zq::host::PinInfo* pin = instance->Pin(p);
        if (pin != nullptr && (pin->direction == zq::kIn || pin->direction == zq::kSetting)) {
            instance->PinUpdate(0, p, zq::kStatic, pin->datatype == zq::kEnum ? zq::host::EnumDefault(*pin) : 0);
        }
    }
    TrialSteps steps(data_fd);
    instance->set_call_observer(&steps);
    instance->RunBlock(options.block);
    instance->set_call_observer(nullptr);
    SendToParent(data_fd, StepRecord("Close (trial run)"));
    instance.reset();
    std::string done;
    PutNumber(&done, kDone);
    return SendToParent(data_fd, done) ? 0 : 1;
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", seconds);
    return text;
}

}  // namespace

std::string FileName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// What the child sent, in order: the steps it began, a refusal, the
// description, the end.
struct ChildReport {
    ModuleDescription description;
    std::string step = "starting";  // the last step begun
    std::string refused;            // the host library's reason, when it refused the module
    bool described = false;
    bool done = false;
};

ChildReport ReadChildReport(const std::string& path, const std::string& data) {
    ChildReport report;
    report.description.path = path;
    WireReader reader(data);
    uint32_t kind = 0;
    while (!report.done && report.refused.empty() && reader.Number(&kind)) {
        if (kind == kStep) {
            if (!reader.Text(&report.step)) {
                break;
            }
        } else if (kind == kRefused) {
            if (!reader.Text(&report.refused)) {
                report.refused = "it was refused";
            }
        } else if (kind == kDescription) {
            report.described = DecodeDescription(&reader, &report.description);
            if (!report.described) {
                break;
            }
        } else if (kind == kDone) {
            report.done = true;
        } else {
            break;
        }
    }
    return report;
}

// Throws the ToolError that says where the child failed, if it did.
void ThrowIfFailed(const std::string& path, const ProbeOptions& options, const ChildRun& run,
                   const ChildReport& report) {
    const std::string prefix = "cannot load module: " + path + ": ";
    if (!report.refused.empty()) {
        // The host library's reasons name the file themselves.
        throw ToolError("cannot load module: " + report.refused, kExitModule);
    }
    switch (run.end) {
    case ChildRun::End::kNotStarted:
        throw ToolError(prefix + run.error, kExitOutput);
    case ChildRun::End::kTimedOut:
        throw ToolError(prefix + "it did not return from " + report.step + " within " +
                            Seconds(options.time_limit_seconds) + " s (stopped; --load-timeout gives it longer)",
                        kExitModule);
    case ChildRun::End::kSignaled:
        throw ToolError(prefix + "it crashed (" + SignalName(run.signal_number) + ") in " + report.step, kExitModule);
    case ChildRun::End::kExited:
        if (run.exit_status != 0 || !report.done || !report.described) {
            throw ToolError(prefix + "it ended the process in " + report.step + " (exit status " +
                                std::to_string(run.exit_status) + ")",
                            kExitModule);
        }
        break;
    }
}

}  // namespace

ModuleDescription ProbeModule(const std::string& path, const ProbeOptions& options) {
    const std::shared_ptr<const HeldModule> image = HeldModule::Read(path);
    const ChildRun run = RunInChild([&](int data_fd) { return DescribeInChild(data_fd, *image, options); },
                                    options.time_limit_seconds);
    for (const std::string& line : run.output) {
        Warn(FileName(path) + " printed: " + line);
    }
    const ChildReport report = ReadChildReport(path, run.data);
    ThrowIfFailed(path, options, run, report);
    ModuleDescription description = report.description;
    description.image = image;
    return description;
}

}  // namespace zqhost
