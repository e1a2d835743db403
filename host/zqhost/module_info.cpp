/*
 * Renders a probed module description as aligned plain text on a stream the caller supplies.
 * PrintInfo writes the module's properties first, then a pin table whose cells come from the name
 * helpers and DefaultDescription. The table takes two passes, because a column's width is known
 * only once its cells have been built as strings. Nothing is kept between calls, and unknown
 * direction or datatype codes become placeholder text instead of stopping the listing.
 */
#include "module_info.h"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace zqhost {

namespace {

// The cast makes a negative value print as its 32-bit pattern: -1 gives 0xFFFFFFFF, which fits the
// buffer with its terminator.
std::string Hex(int32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%X", static_cast<unsigned>(value));
    return text;
}

std::string Number(float value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

// Text already at or past the width comes back unchanged, so the unsigned subtraction can't wrap.
// Widths count bytes.
std::string Pad(const std::string& text, size_t width) {
    return text.size() >= width ? text : text + std::string(width - text.size(), ' ');
}

}  // namespace

const char* DirectionName(int32_t direction) {
    switch (direction) {
    case zq::kIn:
        return "In";
    case zq::kOut:
        return "Out";
    case zq::kSetting:
        return "Setting";
    default:
        return "?";
    }
}

const char* DatatypeName(int32_t datatype) {
    switch (datatype) {
    case zq::kEnum:
        return "Enum";
    case zq::kHostValue:
        return "HostValue";
    case zq::kBool:
        return "Bool";
    case zq::kAudio:
        return "Audio";
    case zq::kInt:
        return "Int";
    default:
        return "other";
    }
}

std::string DefaultDescription(const zq::host::PinInfo& pin) {
    if (!pin.has_default) {
        return "-";
    }
    if (pin.datatype == zq::kAudio) {
        return Number(zq::host::AudioDefault(pin)) + " (text \"" + pin.default_value + "\")";
    }
    if (pin.datatype == zq::kEnum) {
        const int32_t value = zq::host::EnumDefault(pin);
        // The first choice with the default's value supplies the label, should several share it.
        for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
            if (choice.value == value) {
                return std::to_string(value) + " " + choice.label;
            }
        }
        return std::to_string(value) + " (not a choice)";
    }
    return "\"" + pin.default_value + "\"";
}

void PrintInfo(const ModuleDescription& module, std::ostream& out) {
    const zq::host::ModuleInfo& info = module.info;
    out << "Name       " << info.name << "\n";
    out << "Id         " << info.id << "\n";
    out << "File       " << module.path << "\n";
    out << "Interface  version " << module.version;
    if (module.version == 2) {
        out << ", revision " << info.revision;
    }
    out << "\n";
    // "not written" keeps flags the module never set apart from flags set to 0; a value of 16
    // shows as "0x10 (16)".
    out << "Flags      " << (info.flags_written ? Hex(info.flags) + " (" + std::to_string(info.flags) + ")" : "not written")
        << "\n";
    out << "About      ";
    std::string about = info.about;
    size_t start = 0;
    bool first = true;
    // `<=` lets an empty text run once, which ends the "About" line. For "a\nb\n" the third pass
    // starts at 4, the size, finds an empty line and stops without printing a blank one.
    while (start <= about.size()) {
        const size_t end = about.find('\n', start);
        const std::string line = about.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (end == std::string::npos && line.empty() && !first) {
            break;  // the text ends with a line feed
        }
        // Later lines are indented 11 spaces to align with the first; empty ones get no trailing
        // spaces.
        out << (first || line.empty() ? "" : "           ") << line << "\n";
        first = false;
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }

    std::vector<std::vector<std::string>> rows;
    rows.push_back({"Index", "Name", "Direction", "Type", "Flags", "Default"});
    for (const zq::host::PinInfo& pin : info.pins) {
        rows.push_back({std::to_string(pin.index), pin.name, DirectionName(pin.direction), DatatypeName(pin.datatype),
                        pin.flags != 0 ? Hex(pin.flags) : "-", DefaultDescription(pin)});
    }
    std::vector<size_t> width(rows[0].size(), 0);
    for (const auto& row : rows) {
        for (size_t c = 0; c < row.size(); ++c) {
            width[c] = std::max(width[c], row[c].size());
        }
    }
    out << "Pins       " << info.pins.size() << "\n";
    for (size_t r = 0; r < rows.size(); ++r) {
        std::string line = "  ";
        for (size_t c = 0; c < rows[r].size(); ++c) {
            // The last cell stays unpadded, so lines don't end in filler.
            line += c + 1 < rows[r].size() ? Pad(rows[r][c], width[c] + 2) : rows[r][c];
        }
        out << line << "\n";
        if (r == 0) {
            continue;
        }
        // Row 0 holds the headings, so row r describes pin r - 1.
        const zq::host::PinInfo& pin = info.pins[r - 1];
        // Puts detail lines under the Name column: with "Index" the widest cell, 2 + 5 + 2 = 9
        // spaces.
        const std::string indent = "  " + std::string(width[0] + 2, ' ');
        if (pin.datatype == zq::kEnum && pin.has_extra) {
            std::string choices;
            for (const zq::host::EnumChoice& choice : zq::host::ParseEnumChoices(pin.datatype_extra)) {
                choices += (choices.empty() ? "" : ", ") + std::to_string(choice.value) + " " + choice.label;
            }
            out << indent << "choices: " << choices << "\n";
        } else if (pin.has_extra && !pin.datatype_extra.empty()) {
            out << indent << "extra: \"" << pin.datatype_extra << "\"\n";
        }
    }
}

}  // namespace zqhost
