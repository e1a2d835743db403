// zq_lv2_ttl MODULE BUNDLE BRIDGE
//
// Writes the description of one LV2 bundle: BUNDLE/manifest.ttl,
// BUNDLE/<stem>.ttl and BUNDLE/bridge.json, for the module at MODULE (its
// pin table, read through the host library, and its data file's "lv2" key)
// played by the bridge binary BRIDGE (a file name in the bundle). The build
// copies the module and the bridge beside them (host/lv2/CMakeLists.txt).
//
// The "lv2" key of the data file (modules/<name>/module.json):
//   "class"  the plug-in's class from the LV2 core vocabulary, as
//            "lv2:ReverbPlugin", or a list of them; without it the plug-in
//            is only an lv2:Plugin, which hosts file under no category.
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "binary_image.h"
#include "bundle_info.h"
#include "lv2_ports.h"
#include "module_data.h"
#include "turtle.h"
#include "zq_host.h"
#include "zq_version.h"

namespace {

using zq::host::lv2::BundleInfo;
using zq::host::lv2::PluginDescription;

int Fail(const std::string& message) {
    std::fprintf(stderr, "zq_lv2_ttl: error: %s\n", message.c_str());
    return 1;
}

// "lv2:" and a name of letters ending in "Plugin": a class of the core
// vocabulary (which names lv2_validate checks).
bool ClassName(const std::string& text) {
    const std::string prefix = "lv2:", suffix = "Plugin";
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// The classes of the data file's "lv2" key; false with `error`.
bool ReadClasses(const nlohmann::json& data, const std::string& file, std::vector<std::string>* classes,
                 std::string* error) {
    const auto lv2 = data.find("lv2");
    if (lv2 == data.end()) {
        return true;
    }
    if (!lv2->is_object()) {
        *error = file + ": \"lv2\" must be an object";
        return false;
    }
    for (auto key = lv2->begin(); key != lv2->end(); ++key) {
        if (key.key() != "class") {
            *error = file + ": \"lv2\" has the key \"" + key.key() + "\", which is unknown (known: \"class\")";
            return false;
        }
    }
    const auto kind = lv2->find("class");
    if (kind == lv2->end()) {
        return true;
    }
    std::vector<nlohmann::json> names;
    if (kind->is_array()) {
        names.assign(kind->begin(), kind->end());
    } else {
        names.push_back(*kind);
    }
    for (const nlohmann::json& name : names) {
        if (!name.is_string() || !ClassName(name.get<std::string>())) {
            *error = file + ": \"lv2\": \"class\" must be a class such as \"lv2:ReverbPlugin\", or a list of them";
            return false;
        }
        classes->push_back(name.get<std::string>());
    }
    return true;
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

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        return Fail("usage: zq_lv2_ttl MODULE BUNDLE BRIDGE");
    }
    const std::string module_path = argv[1];
    const std::string bundle = argv[2];
    const std::string bridge = argv[3];
    const std::filesystem::path module_file(module_path);
    const std::string stem = module_file.stem().string();

    std::string error;
    const std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(module_path, &error);
    if (library == nullptr) {
        return Fail(error);
    }
    nlohmann::json data;
    if (!zq::host::LoadModuleData(module_path, &data, &error)) {
        return Fail(error);
    }
    PluginDescription plugin;
    if (!ReadClasses(data, zq::host::ModuleDataPath(module_path), &plugin.classes, &error)) {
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
    plugin.ports = zq::host::lv2::PortsOf(*instance);
    for (int32_t pin = 0; pin < instance->pin_blocks(); ++pin) {
        bool ported = false;
        for (const zq::host::lv2::Port& port : plugin.ports) {
            ported = ported || port.pin == pin;
        }
        if (!ported && instance->Pin(pin) != nullptr) {
            std::fprintf(stderr, "zq_lv2_ttl: warning: %s: pin %d (%s) gets no LV2 port (only Audio and Enum pins do)\n",
                         module_path.c_str(), pin, instance->Pin(pin)->name.c_str());
        }
    }
    instance.reset();

    plugin.uri = zq::host::lv2::kUriPrefix + stem;
    plugin.name = library->info().name;
    plugin.about = library->info().about;
    // Real-time safe where the module's own calls allocate nothing once
    // running: thread-local storage is allocated at a thread's first use. (A
    // version 1 queue reuses its nodes: it allocates only at the bridge's
    // first run, which tells every input at once, the most it ever holds.)
    plugin.hard_rt = !HasThreadLocalStorage(module_path);
    plugin.minor_version = ZQ_VERSION_MINOR;
    plugin.micro_version = ZQ_VERSION_PATCH;

    std::error_code ec;
    std::filesystem::create_directories(bundle, ec);
    const std::string description = stem + ".ttl";
    BundleInfo info;
    info.uri = plugin.uri;
    info.module = module_file.filename().string();
    for (const zq::host::lv2::Port& port : plugin.ports) {
        info.ports.push_back(port.symbol);
    }
    if (!WriteFile(zq::host::lv2::InBundle(bundle, "manifest.ttl"),
                   zq::host::lv2::ManifestTurtle(plugin, bridge, description), &error) ||
        !WriteFile(zq::host::lv2::InBundle(bundle, description), zq::host::lv2::PluginTurtle(plugin), &error) ||
        !zq::host::lv2::WriteBundleInfo(bundle, info, &error)) {
        return Fail(error);
    }
    for (const std::string& warning : library->info().warnings) {
        std::fprintf(stderr, "zq_lv2_ttl: warning: %s: %s\n", module_path.c_str(), warning.c_str());
    }
    return 0;
}
