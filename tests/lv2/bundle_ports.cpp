/*
 * Derives the LV2 ports of one bundled plugin from the module itself: the bundle's info names the
 * module and the plugin's variant, the module's data gives the filing and pin declarations, and
 * PortsOf combines these with an opened instance.
 */
#include "bundle_ports.h"

#include <memory>

#include "bundle_info.h"
#include "module_data.h"
#include "pin_declarations.h"
#include "plugin_variants.h"
#include "zq_host.h"

namespace zqtest {

// ports is written only on success, so a false return leaves the caller's list as it was. error
// must not be null: two failures write through it here.
bool BundlePorts(const std::string& bundle, const std::string& uri, std::vector<zq::host::lv2::Port>* ports,
                 std::string* error) {
    zq::host::lv2::BundleInfo info;
    if (!zq::host::lv2::ReadBundleInfo(bundle, &info, error)) {
        return false;
    }
    // An empty uri picks the first plugin listed. plugin points into info, which must stay alive
    // and unchanged until the variant search ends.
    const zq::host::lv2::BundlePlugin* plugin = uri.empty() ? &info.plugins.front() : info.Plugin(uri);
    if (plugin == nullptr) {
        *error = bundle + " holds no " + uri;
        return false;
    }
    const std::string module = zq::host::lv2::InBundle(bundle, info.module);
    nlohmann::json data;
    zq::host::lv2::BundleFiling filing;
    if (!zq::host::LoadModuleData(module, &data, error) ||
        !zq::host::lv2::ReadBundleFiling(data, module, &filing, error)) {
        return false;
    }
    std::shared_ptr<zq::host::Library> library = zq::host::Library::Load(module, error);
    if (library == nullptr) {
        return false;
    }
    zq::host::HostConfig config;
    config.record_requests = false;
    std::unique_ptr<zq::host::Instance> instance = zq::host::Instance::Create(library, config, error);
    if (instance == nullptr) {
        return false;
    }
    instance->Open();
    for (const zq::host::lv2::Variant& variant : filing.variants) {
        if (variant.symbol == plugin->variant) {
            *ports = zq::host::lv2::PortsOf(*instance, zq::host::ReadDeclarations(data), variant);
            return true;
        }
    }
    *error = module + ": no variant " + plugin->variant;
    return false;
}

// A failed read also returns an empty list, so the list alone does not tell failure from a bundle
// without plugins.
std::vector<std::string> BundleUris(const std::string& bundle, std::string* error) {
    zq::host::lv2::BundleInfo info;
    std::vector<std::string> uris;
    if (zq::host::lv2::ReadBundleInfo(bundle, &info, error)) {
        for (const zq::host::lv2::BundlePlugin& plugin : info.plugins) {
            uris.push_back(plugin.uri);
        }
    }
    return uris;
}

}  // namespace zqtest
