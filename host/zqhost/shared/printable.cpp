/*
 * Replaces control characters in a text with visible escapes, in one pass over its bytes.
 */
#include "printable.h"

#include <cstdio>

namespace zqhost {

namespace {

std::string Escaped(const std::string& text, bool keep_line_feeds) {
    std::string shown;
    shown.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // In UTF-8 a C1 control is 0xC2 followed by 0x80 to 0x9F, and the mask matches just that
        // range: C2 9B is escaped, C2 A9 is copied as it is.
        const bool c1 = c == 0xC2 && i + 1 < text.size() && (static_cast<unsigned char>(text[i + 1]) & 0xE0) == 0x80;
        if (c == '\n' && keep_line_feeds) {
            shown += '\n';
        } else if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7F || c1) {
            char escape[8];
            // The increment uses up the second byte of a C1 control, so C2 9B becomes one escape,
            // \x9b.
            std::snprintf(escape, sizeof escape, "\\x%02x",
                          c1 ? static_cast<unsigned>(static_cast<unsigned char>(text[++i])) : static_cast<unsigned>(c));
            shown += escape;
        } else {
            shown += static_cast<char>(c);
        }
    }
    return shown;
}

}  // namespace

std::string Printable(const std::string& text) { return Escaped(text, false); }

std::string PrintableLines(const std::string& text) { return Escaped(text, true); }

}  // namespace zqhost
