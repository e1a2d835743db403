/*
 * Reads and writes the small JSON file that ties a bundle's URI, module file and port symbols
 * together. Both directions build the path with InBundle and use the same three keys, so a key
 * changed in one must change in the other. Failures come back as false with a message that starts
 * with the path.
 */
#include "bundle_info.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace zq::host::lv2 {

const char* const kUriPrefix = "urn:zq:lv2:";
const char* const kBundleInfoFile = "bridge.json";

std::string InBundle(const std::string& bundle, const std::string& file) {
    if (bundle.empty() || bundle.back() == '/') {
        return bundle + file;
    }
    return bundle + "/" + file;
}

bool ReadBundleInfo(const std::string& bundle, BundleInfo* info, std::string* error) {
    const std::string path = InBundle(bundle, kBundleInfoFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // With exceptions off, a syntax error comes back as a discarded value, which the next test
    // catches.
    const nlohmann::json data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded() || !data.is_object()) {
        *error = path + ": not a JSON object";
        return false;
    }
    const auto uri = data.find("uri");
    const auto module = data.find("module");
    const auto ports = data.find("ports");
    if (uri == data.end() || !uri->is_string() || module == data.end() || !module->is_string() ||
        ports == data.end() || !ports->is_array()) {
        *error = path + ": needs \"uri\" and \"module\" (texts) and \"ports\" (a list of texts)";
        return false;
    }
    // `info` is filled before the last checks, so its content counts only when the result is true.
    info->uri = uri->get<std::string>();
    info->module = module->get<std::string>();
    info->ports.clear();
    for (const nlohmann::json& port : *ports) {
        if (!port.is_string()) {
            *error = path + ": \"ports\" holds something other than a text";
            return false;
        }
        info->ports.push_back(port.get<std::string>());
    }
    if (info->module.empty() || info->module.find('/') != std::string::npos) {
        *error = path + ": \"module\" must name a file in the bundle";
        return false;
    }
    return true;
}

bool WriteBundleInfo(const std::string& bundle, const BundleInfo& info, std::string* error) {
    const std::string path = InBundle(bundle, kBundleInfoFile);
    const nlohmann::json data = {{"uri", info.uri}, {"module", info.module}, {"ports", info.ports}};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Text that is not valid UTF-8 gets replacement characters; the default handler would throw.
    out << data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Closing flushes, so a late write error such as a full disk shows in the test below.
    out.close();
    if (!out) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace zq::host::lv2
