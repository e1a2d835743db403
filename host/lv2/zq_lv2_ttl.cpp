// zq_lv2_ttl MODULE BUNDLE BRIDGE
//
// Writes the description of one LV2 bundle: BUNDLE/manifest.ttl,
// BUNDLE/<stem>.ttl, BUNDLE/presets.ttl and BUNDLE/bridge.json, for the
// module at MODULE (its pin table, read through the host library, and its
// data file: the pins' declarations, the presets and the "lv2" key) played
// by the bridge binary BRIDGE (a file name in the bundle). The build copies
// the module, its data file and the bridge beside them
// (host/lv2/CMakeLists.txt).
//
// The bundle holds the plain plug-in and each variant the "lv2" key names
// (plugin_variants.h). A data file whose declarations do not fit the pin
// table, or whose "lv2" key does not read, fails the build: a bundle never
// tells a host what its module does not do.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binary_image.h"
#include "bundle_info.h"
#include "declaration_checks.h"
#include "lv2_ports.h"
#include "module_data.h"
#include "pin_declarations.h"
#include "plugin_variants.h"
#include "turtle.h"
#include "zq_host.h"
#include "zq_version.h"

namespace {

using zq::host::lv2::BundleFiling;
using zq::host::lv2::BundleInfo;
using zq::host::lv2::PluginDescription;
using zq::host::lv2::Port;
using zq::host::lv2::PresetDescription;
using zq::host::lv2::Variant;

int Fail(const std::string& message) {
    std::fprintf(stderr, "zq_lv2_ttl: error: %s\n", message.c_str());
    return 1;
}

// A library with thread-local storage that a host loads with dlopen gets
// each thread's block of it from the dynamic linker, with malloc, at the
// thread's first use: in a module's run, for want of any earlier one.
bool HasThreadLocalStorage(const std::string& path) {
    std::vector<uint8_t> bytes;
    zq::host::BinaryImage image;
    std::string error;
    return zq::host::ReadFileBytes(path, &bytes, &error) &&
           zq::host::ParseBinaryImage(bytes.data(), bytes.size(), &image, &error) &&
           (image.FindSection(".tdata") != nullptr || image.FindSection(".tbss") != nullptr);
}

bool WriteFile(const std::string& path, const std::string& text, std::string* error) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

// What the module says of itself beyond its pin table: its declarations,
// fitting its pins, and how its bundle files its plug-ins.
struct ModuleData {
    zq::host::ModuleDeclarations declarations;
    BundleFiling filing;
};

bool ReadModuleData(const std::string& module_path, const zq::host::ModuleInfo& info, ModuleData* data,
                    std::string* error) {
    nlohmann::json json;
    if (!zq::host::LoadModuleData(module_path, &json, error)) {
        return false;
    }
    const std::string file = zq::host::ModuleDataPath(module_path);
    data->declarations = zq::host::ReadDeclarations(json);
    std::vector<std::string> problems = data->declarations.problems;
    for (const std::string& problem : zq::host::CheckDeclarations(data->declarations, info.pins)) {
        problems.push_back(problem);
    }
    if (!problems.empty()) {
        *error = file + ": " + problems.front() + (problems.size() > 1 ? " (and " + std::to_string(problems.size() - 1) +
                                                                          " more)" : "");
        return false;
    }
    return zq::host::lv2::ReadBundleFiling(json, file, &data->filing, error);
}

// Pins that get no port and no fixed value: other data types, outputs that
// are not Audio.
void WarnUnported(const std::string& module_path, const zq::host::Instance& instance, const std::vector<Port>& ports,
                  const std::vector<zq::host::lv2::FixedPin>& fixed) {
    for (int32_t pin = 0; pin < instance.pin_blocks(); ++pin) {
        bool ported = false;
        for (const Port& port : ports) {
            ported = ported || port.pin == pin;
        }
        for (const zq::host::lv2::FixedPin& held : fixed) {
            ported = ported || held.pin == pin;
        }
        if (!ported && instance.Pin(pin) != nullptr) {
            std::fprintf(stderr, "zq_lv2_ttl: warning: %s: pin %d (%s) gets no LV2 port (only Audio and Enum pins do)\n",
                         module_path.c_str(), pin, instance.Pin(pin)->name.c_str());
        }
    }
}

// Each preset as the ports of one plug-in show it.
bool MakePresets(const ModuleData& data, PluginDescription* plugin, std::string* error) {
    for (const zq::host::Preset& preset : data.declarations.presets) {
        PresetDescription description;
        description.uri = zq::host::lv2::PresetUri(plugin->uri, preset.name);
        description.label = preset.name;
        description.comment = preset.comment;
        for (const Port& port : plugin->ports) {
            if (port.kind != Port::kControl && port.kind != Port::kEnum) {
                continue;
            }
            float value = port.default_value;
            for (const auto& [pin, text] : preset.values) {
                if (pin == port.name &&
                    !zq::host::lv2::PortValueOf(port, data.declarations.Pin(pin), text, &value, error)) {
                    *error = "preset \"" + preset.name + "\": " + *error;
                    return false;
                }
            }
            description.values.emplace_back(port.symbol, value);
        }
        plugin->presets.push_back(description);
    }
    return true;
}

// One plug-in of the bundle: the plain one or a variant.
bool MakePlugin(const std::string& module_path, const zq::host::Library& library, const zq::host::Instance& instance,
                const ModuleData& data, const Variant& variant, PluginDescription* plugin, std::string* error) {
    const std::string stem = std::filesystem::path(module_path).stem().string();
    std::vector<zq::host::lv2::FixedPin> fixed;
    if (!zq::host::lv2::FixedPins(instance, data.declarations, variant, &fixed, error)) {
        return false;
    }
    plugin->ports = zq::host::lv2::PortsOf(instance, data.declarations, variant);
    WarnUnported(module_path, instance, plugin->ports, fixed);
    plugin->uri = zq::host::lv2::VariantUri(stem, variant);
    plugin->variant = variant.symbol;
    plugin->name = variant.name.empty() ? library.info().name : variant.name;
    // What it does, for a musician; the module's own about text is credits.
    const std::string does = data.declarations.about.empty() ? library.info().about : data.declarations.about;
    plugin->about = variant.comment.empty() ? does : variant.comment + " " + does;
    plugin->classes = data.filing.classes;
    for (const auto& [symbol, group] : data.declarations.groups) {
        for (const Port& port : plugin->ports) {
            if (port.group == symbol) {
                plugin->groups.push_back(group);
                break;
            }
        }
    }
    // Real-time safe where the module's own calls allocate nothing once
    // running: thread-local storage is allocated at a thread's first use. (A
    // version 1 queue reuses its nodes: it allocates only at the bridge's
    // first run, which tells every input at once, the most it ever holds.)
    plugin->hard_rt = !HasThreadLocalStorage(module_path);
    plugin->minor_version = ZQ_VERSION_MINOR;
    plugin->micro_version = ZQ_VERSION_PATCH;
    return MakePresets(data, plugin, error);
}

bool WriteBundle(const std::string& bundle, const std::string& module_file, const std::string& bridge,
                 const std::vector<PluginDescription>& plugins, std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(bundle, ec);
    const zq::host::lv2::BundleFiles files = {bridge, std::filesystem::path(module_file).stem().string() + ".ttl",
                                              "presets.ttl"};
    BundleInfo info;
    info.module = module_file;
    for (const PluginDescription& plugin : plugins) {
        zq::host::lv2::BundlePlugin entry;
        entry.uri = plugin.uri;
        entry.variant = plugin.variant;
        for (const Port& port : plugin.ports) {
            entry.ports.push_back(port.symbol);
        }
        info.plugins.push_back(entry);
    }
    return WriteFile(zq::host::lv2::InBundle(bundle, "manifest.ttl"), zq::host::lv2::ManifestTurtle(plugins, files),
                     error) &&
           WriteFile(zq::host::lv2::InBundle(bundle, files.description), zq::host::lv2::PluginTurtle(plugins), error) &&
           WriteFile(zq::host::lv2::InBundle(bundle, files.presets), zq::host::lv2::PresetsTurtle(plugins), error) &&
           zq::host::lv2::WriteBundleInfo(bundle, info, error);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Fail("usage: zq_lv2_ttl MODULE BUNDLE BRIDGE");
    }
    const std::string module_path = argv[1];
    const std::string bundle = argv[2];
    const std::string bridge = argv[3];

    std::string error;
    const std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(module_path, &error);
    if (library == nullptr) {
        return Fail(error);
    }
    ModuleData data;
    if (!ReadModuleData(module_path, library->info(), &data, &error)) {
        return Fail(error);
    }
    // The ports come from an opened instance: its pin numbers are the ones
    // the bridge drives.
    zq::host::HostConfig config;
    config.record_requests = false;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, &error);
    if (instance == nullptr) {
        return Fail(error);
    }
    instance->Open();
    std::vector<PluginDescription> plugins;
    for (const Variant& variant : data.filing.variants) {
        PluginDescription plugin;
        if (!MakePlugin(module_path, *library, *instance, data, variant, &plugin, &error)) {
            return Fail(module_path + ": " + error);
        }
        plugins.push_back(plugin);
    }
    instance.reset();
    if (!WriteBundle(bundle, std::filesystem::path(module_path).filename().string(), bridge, plugins, &error)) {
        return Fail(error);
    }
    for (const std::string& warning : library->info().warnings) {
        std::fprintf(stderr, "zq_lv2_ttl: warning: %s: %s\n", module_path.c_str(), warning.c_str());
    }
    return 0;
}
