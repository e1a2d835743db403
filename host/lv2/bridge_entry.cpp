// The bridge's LV2 entry points. One binary serves every bundle: it learns
// its plug-ins' URIs from the bridge.json beside it (a plug-in and its
// variants), and loads the module beside it at instantiation. Messages go
// through the host's log feature, or to stderr.
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <lv2/atom/atom.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/options/options.h>
#include <lv2/urid/urid.h>

#include "bridge.h"
#include "bundle_info.h"

namespace {

using zq::host::lv2::BlockLengths;
using zq::host::lv2::Bridge;
using zq::host::lv2::BundleInfo;

// The list ends at a null entry and may itself be null. A feature present without data gives null
// just like an absent one, so callers treat both as not offered.
const void* Feature(const LV2_Feature* const* features, const char* uri) {
    for (int i = 0; features != nullptr && features[i] != nullptr; ++i) {
        if (std::strcmp(features[i]->URI, uri) == 0) {
            return features[i]->data;
        }
    }
    return nullptr;
}

// The block lengths among the host's options (instance options of type
// atom:Int; a host may give neither).
BlockLengths LengthsOf(const LV2_Options_Option* options, LV2_URID_Map* map) {
    BlockLengths lengths;
    if (options == nullptr || map == nullptr) {
        return lengths;
    }
    // Option keys and types are numbers the host hands out, so the URIs have to be mapped through
    // the host before anything can be compared.
    const LV2_URID max = map->map(map->handle, LV2_BUF_SIZE__maxBlockLength);
    const LV2_URID nominal = map->map(map->handle, LV2_BUF_SIZE__nominalBlockLength);
    const LV2_URID atom_int = map->map(map->handle, LV2_ATOM__Int);
    // An option with key 0 ends the array. Entries of another context, type or size are passed
    // over, so the copy below reads exactly four bytes of an integer.
    for (const LV2_Options_Option* o = options; o->key != 0; ++o) {
        if (o->context != LV2_OPTIONS_INSTANCE || o->type != atom_int || o->size != sizeof(int32_t) ||
            o->value == nullptr) {
            continue;
        }
        int32_t value;
        std::memcpy(&value, o->value, sizeof value);
        // Zero or less leaves the field at 0, which PieceLength and AnnouncedBlock take as not
        // given.
        if (value <= 0) {
            continue;
        }
        if (o->key == max) {
            lengths.max = value;
        } else if (o->key == nominal) {
            lengths.nominal = value;
        }
    }
    return lengths;
}

// The folder this binary was loaded from, which holds its bridge.json and
// its module: the bundle itself, or in a bundle for both word sizes (the
// release's archives) the folder of this word size, which the manifest names
// through the loader's $LIB, so that each host loads its own.
std::string OwnFolder() {
    Dl_info info;
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) {
        return std::string();
    }
    const std::string file = info.dli_fname;
    const size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string(".") : file.substr(0, slash);
}

// One LV2 instance: the bridge and where its messages go.
struct Plugin {
    LV2_Log_Logger logger;
    std::string uri;
    std::unique_ptr<Bridge> bridge;
};

LV2_Handle Instantiate(const LV2_Descriptor* descriptor, double sample_rate, const char* bundle_path,
                       const LV2_Feature* const* features) {
    LV2_URID_Map* map = static_cast<LV2_URID_Map*>(const_cast<void*>(Feature(features, LV2_URID__map)));
    LV2_Log_Logger logger;
    lv2_log_logger_init(&logger, map, static_cast<LV2_Log_Log*>(const_cast<void*>(Feature(features, LV2_LOG__log))));
    // Nothing thrown may leave a C entry point.
    try {
        std::string bundle = OwnFolder();
        if (bundle.empty() && bundle_path != nullptr) {
            bundle = bundle_path;
        }
        std::string error;
        BundleInfo info;
        if (!zq::host::lv2::ReadBundleInfo(bundle, &info, &error)) {
            lv2_log_error(&logger, "%s: %s\n", descriptor->URI, error.c_str());
            return nullptr;
        }
        const BlockLengths lengths =
            LengthsOf(static_cast<const LV2_Options_Option*>(Feature(features, LV2_OPTIONS__options)), map);
        std::unique_ptr<Plugin> plugin(new Plugin());
        plugin->logger = logger;
        plugin->uri = descriptor->URI;
        plugin->bridge = Bridge::Create(bundle, info, descriptor->URI, sample_rate, lengths, &error);
        if (plugin->bridge == nullptr) {
            lv2_log_error(&logger, "%s: %s\n", descriptor->URI, error.c_str());
            return nullptr;
        }
        return plugin.release();
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "%s: %s\n", descriptor->URI, e.what());
        return nullptr;
    }
}

// The bridge is not null here, because Instantiate gives out no handle without one.
Bridge& BridgeOf(LV2_Handle handle) { return *static_cast<Plugin*>(handle)->bridge; }

void ConnectPort(LV2_Handle handle, uint32_t port, void* data) { BridgeOf(handle).ConnectPort(port, data); }

// LV2 gives activate no way to report failure, so the message goes to the log and the host carries
// on. The bridge has no instance then, and its runs write silence.
void Activate(LV2_Handle handle) {
    Plugin* plugin = static_cast<Plugin*>(handle);
    std::string error;
    try {
        if (!plugin->bridge->Activate(&error)) {
            lv2_log_error(&plugin->logger, "%s: %s; it plays silence\n", plugin->uri.c_str(), error.c_str());
        }
    } catch (const std::exception& e) {
        lv2_log_error(&plugin->logger, "%s: %s; it plays silence\n", plugin->uri.c_str(), e.what());
    }
}

void Run(LV2_Handle handle, uint32_t n) { BridgeOf(handle).Run(n); }

void Deactivate(LV2_Handle handle) { BridgeOf(handle).Deactivate(); }

void Cleanup(LV2_Handle handle) { delete static_cast<Plugin*>(handle); }

const void* ExtensionData(const char*) { return nullptr; }

// One descriptor per plug-in of the bundle, made once and never moved.
std::vector<std::string> g_uris;
std::vector<LV2_Descriptor> g_descriptors;
std::once_flag g_described;

}  // namespace

// The bundle's plug-ins; none when the bundle's bridge.json cannot be read.
LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    std::call_once(g_described, [] {
        BundleInfo info;
        std::string error;
        if (!zq::host::lv2::ReadBundleInfo(OwnFolder(), &info, &error)) {
            std::fprintf(stderr, "zq lv2 bridge: %s\n", error.c_str());
            return;
        }
        for (const zq::host::lv2::BundlePlugin& plugin : info.plugins) {
            g_uris.push_back(plugin.uri);
        }
        for (const std::string& uri : g_uris) {
            g_descriptors.push_back({uri.c_str(), Instantiate, ConnectPort, Activate, Run, Deactivate, Cleanup,
                                     ExtensionData});
        }
    });
    return index < g_descriptors.size() ? &g_descriptors[index] : nullptr;
}
