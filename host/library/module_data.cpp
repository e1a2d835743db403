#include "module_data.h"

#include <filesystem>
#include <fstream>
#include <system_error>

namespace zq::host {

std::string ModuleDataPath(const std::string& module_path) {
    return std::filesystem::path(module_path).replace_extension(".json").string();
}

bool LoadModuleData(const std::string& module_path, nlohmann::json* data, std::string* error) {
    const std::string path = ModuleDataPath(module_path);
    *data = nlohmann::json::object();
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return true;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = path + ": cannot be read";
        return false;
    }
    nlohmann::json parsed = nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error = path + ": not a JSON object";
        return false;
    }
    *data = std::move(parsed);
    return true;
}

}  // namespace zq::host
