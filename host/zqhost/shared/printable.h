// Texts from outside (file names, a module's name, pins and about text) on
// their way to a terminal: control characters (a line feed, an escape
// sequence, a carriage return that would overwrite the line) are shown as
// escapes ("\n", "\x1b") instead of acting. JSON output escapes its own.
#ifndef ZQ_HOST_ZQHOST_PRINTABLE_H
#define ZQ_HOST_ZQHOST_PRINTABLE_H

#include <string>

namespace zqhost {

// Every C0 control, DEL and C1 control (U+0080 to U+009F) escaped.
std::string Printable(const std::string& text);

// The same, but line feeds stay: a text of several lines, each made printable.
std::string PrintableLines(const std::string& text);

}  // namespace zqhost

#endif
