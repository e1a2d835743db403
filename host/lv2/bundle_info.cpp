/*
 * Turns a bundle's JSON description into a BundleInfo and back. Reading goes from the whole file
 * to the top-level object and then entry by entry, and it stops at the first thing of the wrong
 * shape, with the reason in `error`. Both directions build the path with InBundle and use the same
 * keys, so a key changed in the writer has to change in the reader too. On a false return, `info`
 * may be untouched, emptied or partly filled, so callers should use it after true alone.
 */
#include "bundle_info.h"

#include <fstream>

#include <nlohmann/json.hpp>

namespace zq::host::lv2 {

const char* const kUriPrefix = "urn:zq:lv2:";
const char* const kBundleInfoFile = "bridge.json";

std::string InBundle(const std::string& bundle, const std::string& file) {
    // An empty bundle gives the bare file name, which is relative to the working directory, and
    // not "/" + file, which would point at the root.
    if (bundle.empty() || bundle.back() == '/') {
        return bundle + file;
    }
    return bundle + "/" + file;
}

// A linear search, so the first of two entries with the same URI wins. The pointer leads into
// `plugins` and is good until that vector changes or goes away.
const BundlePlugin* BundleInfo::Plugin(const std::string& uri) const {
    for (const BundlePlugin& plugin : plugins) {
        if (plugin.uri == uri) {
            return &plugin;
        }
    }
    return nullptr;
}

namespace {

bool ReadTexts(const nlohmann::json& list, std::vector<std::string>* texts) {
    if (!list.is_array()) {
        return false;
    }
    // Texts are appended as they are checked: after false, those before the bad item are already
    // in `texts`. An empty list is accepted.
    for (const nlohmann::json& text : list) {
        if (!text.is_string()) {
            return false;
        }
        texts->push_back(text.get<std::string>());
    }
    return true;
}

bool ReadPlugin(const nlohmann::json& entry, BundlePlugin* plugin) {
    if (!entry.is_object()) {
        return false;
    }
    const auto uri = entry.find("uri");
    const auto variant = entry.find("variant");
    const auto ports = entry.find("ports");
    // The comparisons with end() come first because an iterator at the end must not be
    // dereferenced. The type of "ports" is left to ReadTexts.
    if (uri == entry.end() || !uri->is_string() || variant == entry.end() || !variant->is_string() ||
        ports == entry.end()) {
        return false;
    }
    plugin->uri = uri->get<std::string>();
    plugin->variant = variant->get<std::string>();
    return ReadTexts(*ports, &plugin->ports);
}

}  // namespace

bool ReadBundleInfo(const std::string& bundle, BundleInfo* info, std::string* error) {
    const std::string path = InBundle(bundle, kBundleInfoFile);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    // Without exceptions, malformed text comes back as a discarded value, which the next test
    // turns into an error.
    const nlohmann::json data = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (data.is_discarded() || !data.is_object()) {
        *error = path + ": not a JSON object";
        return false;
    }
    const auto module = data.find("module");
    const auto plugins = data.find("plugins");
    *info = BundleInfo();
    if (module == data.end() || !module->is_string() || plugins == data.end() || !plugins->is_array() ||
        plugins->empty()) {
        *error = path + ": needs \"module\" (a text) and \"plugins\" (a list of plug-ins)";
        return false;
    }
    info->module = module->get<std::string>();
    for (const nlohmann::json& entry : *plugins) {
        BundlePlugin plugin;
        if (!ReadPlugin(entry, &plugin)) {
            *error = path + ": a plug-in needs \"uri\" and \"variant\" (texts) and \"ports\" (a list of texts)";
            return false;
        }
        info->plugins.push_back(plugin);
    }
    // "reverb.zqm" passes, "lib/reverb.zqm" does not.
    if (info->module.empty() || info->module.find('/') != std::string::npos) {
        *error = path + ": \"module\" must name a file in the bundle";
        return false;
    }
    return true;
}

bool WriteBundleInfo(const std::string& bundle, const BundleInfo& info, std::string* error) {
    const std::string path = InBundle(bundle, kBundleInfoFile);
    nlohmann::json plugins = nlohmann::json::array();
    for (const BundlePlugin& plugin : info.plugins) {
        plugins.push_back({{"uri", plugin.uri}, {"variant", plugin.variant}, {"ports", plugin.ports}});
    }
    const nlohmann::json data = {{"module", info.module}, {"plugins", plugins}};
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // With the replace handler, bytes that are not valid UTF-8 are written as the replacement
    // character; the default handler would throw out of dump.
    out << data.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    // Closing flushes what is still buffered, so a write that fails this late shows in the test
    // below. A file that could not be opened fails the same test.
    out.close();
    if (!out) {
        *error = path + ": cannot be written";
        return false;
    }
    return true;
}

}  // namespace zq::host::lv2
