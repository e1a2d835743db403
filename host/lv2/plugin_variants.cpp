/*
 * Turns the "lv2" object of a module's parsed JSON into a BundleFiling, and builds the URI of a
 * variant. ReadBundleFiling drives the reading: it checks the object's keys, hands "class" to
 * ReadClasses and each list entry to ReadVariant, and stops at the first fault. The helpers return
 * false for a fault, and the caller turns that into a message with the file and the place in it.
 * The plain plug-in is filed before any input is looked at, so a module without the key still
 * yields one plug-in.
 */
#include "plugin_variants.h"

#include <cctype>

#include "bundle_info.h"

namespace zq::host::lv2 {

namespace {

// "lv2:" and a name of letters ending in "Plugin": a class of the core
// vocabulary (which names lv2_validate checks).
bool ClassName(const std::string& text) {
    // The prefix has 4 characters and the suffix 6, so a name needs at least 11: "lv2:Plugin"
    // itself, with 10, is refused. OnePlugin in turtle.cpp writes that class for every plug-in.
    const std::string prefix = "lv2:", suffix = "Plugin";
    if (text.size() <= prefix.size() + suffix.size() || text.compare(0, prefix.size(), prefix) != 0 ||
        text.compare(text.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return false;
    }
    // Starts behind the prefix, whose colon and digit would fail the test. The letters matter
    // because OnePlugin writes the class into the Turtle without quotes or escapes.
    for (size_t i = prefix.size(); i < text.size(); ++i) {
        if (!std::isalpha(static_cast<unsigned char>(text[i]))) {
            return false;
        }
    }
    return true;
}

// A symbol of lower-case letters and digits, starting with a letter: it
// ends a URI and names no file.
bool VariantSymbol(const std::string& text) {
    // An empty symbol is refused because it stands for the plain plug-in. The casts are needed
    // since the ctype functions are undefined for negative char values.
    if (text.empty() || !std::islower(static_cast<unsigned char>(text[0]))) {
        return false;
    }
    for (char c : text) {
        if (!std::islower(static_cast<unsigned char>(c)) && !std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// A missing "class" is no fault and leaves the list empty. Names before a bad one stay in the
// filing, so its contents mean nothing after false.
bool ReadClasses(const nlohmann::json& lv2, BundleFiling* filing) {
    const auto kind = lv2.find("class");
    if (kind == lv2.end()) {
        return true;
    }
    // A single value is treated as a list of one, so both forms pass through the same checks
    // below.
    std::vector<nlohmann::json> names;
    if (kind->is_array()) {
        names.assign(kind->begin(), kind->end());
    } else {
        names.push_back(*kind);
    }
    for (const nlohmann::json& name : names) {
        if (!name.is_string() || !ClassName(name.get<std::string>())) {
            return false;
        }
        filing->classes.push_back(name.get<std::string>());
    }
    return true;
}

// Appends the strings under `key`. A missing key counts as an empty list, but a lone string is
// refused, unlike for "class".
bool ReadNames(const nlohmann::json& entry, const char* key, std::vector<std::string>* names) {
    const auto found = entry.find(key);
    if (found == entry.end()) {
        return true;
    }
    if (!found->is_array()) {
        return false;
    }
    for (const nlohmann::json& name : *found) {
        if (!name.is_string()) {
            return false;
        }
        names->push_back(name.get<std::string>());
    }
    return true;
}

// On false, `problem` is the rest of a sentence that ReadBundleFiling begins with "variants[k] ".
bool ReadVariant(const nlohmann::json& entry, Variant* variant, std::string* problem) {
    if (!entry.is_object()) {
        *problem = "is not an object";
        return false;
    }
    for (auto key = entry.begin(); key != entry.end(); ++key) {
        const std::string& k = key.key();
        if (k != "symbol" && k != "name" && k != "comment" && k != "unconnected" && k != "cv") {
            *problem = "has the key \"" + k + "\", which is unknown (known: \"symbol\", \"name\", \"comment\", "
                       "\"unconnected\", \"cv\")";
            return false;
        }
    }
    // The order of the tests matters: get<std::string>() throws on a value that is not a string,
    // so is_string() has to come first.
    const auto symbol = entry.find("symbol");
    if (symbol == entry.end() || !symbol->is_string() || !VariantSymbol(symbol->get<std::string>())) {
        *problem = "needs a \"symbol\" of lower-case letters and digits";
        return false;
    }
    variant->symbol = symbol->get<std::string>();
    // Both texts are optional and keep their empty default when absent. The first pair spells out
    // its type because the loop deduces the element type from it.
    for (const auto& [key, text] : {std::pair<const char*, std::string*>{"name", &variant->name},
                                    {"comment", &variant->comment}}) {
        const auto found = entry.find(key);
        if (found != entry.end() && !found->is_string()) {
            *problem = std::string("\"") + key + "\" is not a text";
            return false;
        }
        if (found != entry.end()) {
            *text = found->get<std::string>();
        }
    }
    if (!ReadNames(entry, "unconnected", &variant->unconnected) || !ReadNames(entry, "cv", &variant->cv)) {
        *problem = "\"unconnected\" and \"cv\" must be lists of pin names";
        return false;
    }
    return true;
}

}  // namespace

// `filing` is reset first, so nothing from an earlier read survives. It is filled as the reading
// goes on and is complete only when the result is true.
bool ReadBundleFiling(const nlohmann::json& data, const std::string& file, BundleFiling* filing, std::string* error) {
    *filing = BundleFiling();
    filing->variants.push_back(Variant());
    const auto lv2 = data.find("lv2");
    if (lv2 == data.end()) {
        return true;
    }
    if (!lv2->is_object()) {
        *error = file + ": \"lv2\" must be an object";
        return false;
    }
    for (auto key = lv2->begin(); key != lv2->end(); ++key) {
        if (key.key() != "class" && key.key() != "variants") {
            *error = file + ": \"lv2\" has the key \"" + key.key() + "\", which is unknown (known: \"class\", \"variants\")";
            return false;
        }
    }
    if (!ReadClasses(*lv2, filing)) {
        *error = file + ": \"lv2\": \"class\" must be a class such as \"lv2:ReverbPlugin\", or a list of them";
        return false;
    }
    const auto variants = lv2->find("variants");
    if (variants == lv2->end()) {
        return true;
    }
    if (!variants->is_array()) {
        *error = file + ": \"lv2\": \"variants\" must be a list";
        return false;
    }
    for (size_t k = 0; k < variants->size(); ++k) {
        Variant variant;
        std::string problem;
        if (!ReadVariant((*variants)[k], &variant, &problem)) {
            *error = file + ": \"lv2\": variants[" + std::to_string(k) + "] " + problem;
            return false;
        }
        // Compares with each variant accepted so far. The plain plug-in's empty symbol can never
        // match, as VariantSymbol refuses an empty text. With "mono" listed twice in a row from
        // the start, variants[1] is the one reported.
        for (const Variant& other : filing->variants) {
            if (other.symbol == variant.symbol) {
                *error = file + ": \"lv2\": variants[" + std::to_string(k) + "] has the symbol of another";
                return false;
            }
        }
        filing->variants.push_back(variant);
    }
    return true;
}

// For the stem "reverb", the symbol "mono" gives the prefix and "reverb:mono"; an empty symbol
// gives "reverb" with no colon.
std::string VariantUri(const std::string& stem, const Variant& variant) {
    return kUriPrefix + stem + (variant.symbol.empty() ? "" : ":" + variant.symbol);
}

}  // namespace zq::host::lv2
