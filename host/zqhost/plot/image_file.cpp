/*
 * Checks that the bytes meant for a picture are a whole PNG or SVG and writes them to the output
 * target. IsSvgPath settles the kind from the file name, and its answer has the same sense as the
 * `svg` flag the other two functions take. WriteImageFile runs CheckPicture before it sets up the
 * unfinished file, so bytes that fail the check are not written at all.
 */
#include "image_file.h"

#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "tool_error.h"
#include "unfinished_file.h"

namespace zqhost {
namespace plot {

namespace {

// The dot stays in the answer: "a/B.PNG" gives ".png". A last dot that stands before the last
// slash belongs to a directory, so "out.d/plot" gives an empty string.
std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        // std::tolower is undefined for negative values other than EOF, which a plain char above
        // 0x7F can be, hence the cast.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
const char kPngEnd[] = "IEND\xae\x42\x60\x82";  // the last chunk, with its check sum

bool StartsWith(const std::string& text, size_t at, const char* prefix, size_t size) {
    // The size test comes first because compare throws when `at` lies past the end of the text.
    return text.size() >= at + size && text.compare(at, size, prefix, size) == 0;
}

// Whether `bytes` hold a whole PNG: its signature first, its end chunk last.
bool IsPng(const std::string& bytes) {
    const size_t end = sizeof kPngEnd - 1;
    // The length test before the subtraction keeps bytes.size() - end from wrapping around on
    // short input.
    return StartsWith(bytes, 0, kPngSignature, sizeof kPngSignature - 1) && bytes.size() >= end &&
           bytes.compare(bytes.size() - end, end, kPngEnd, end) == 0;
}

// Whether `bytes` are an SVG document: its first element (past the XML
// declaration, comments and a doctype) is <svg, and it is closed.
bool IsSvg(const std::string& bytes) {
    size_t at = 0;
    for (;;) {
        at = bytes.find('<', at);
        if (at == std::string::npos) {
            return false;
        }
        if (StartsWith(bytes, at, "<?", 2) || StartsWith(bytes, at, "<!", 2)) {
            // The skip ends at the first '>'; the search for the next '<' then passes over
            // whatever text follows it.
            const size_t close = bytes.find('>', at);
            if (close == std::string::npos) {
                return false;
            }
            at = close + 1;
            continue;
        }
        break;
    }
    return StartsWith(bytes, at, "<svg", 4) && bytes.find("</svg>", at) != std::string::npos;
}

// The first bytes of what came instead of a picture, as printable text.
std::string Beginning(const std::string& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size() && i < 24; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x20 && c < 0x7F) {
            text += static_cast<char>(c);
        } else {
            char escaped[8];
            // Four characters and the closing zero fit the buffer: a newline byte comes out as
            // \x0a.
            std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
            text += escaped;
        }
    }
    return text;
}

}  // namespace

void CheckPicture(const std::string& bytes, bool svg) {
    if (svg ? IsSvg(bytes) : IsPng(bytes)) {
        return;
    }
    throw ToolError(std::string("cannot draw the plot: gnuplot's output (") + std::to_string(bytes.size()) +
                        " bytes, beginning \"" + Beginning(bytes) + "\") is no whole " + (svg ? "SVG" : "PNG") +
                        " picture",
                    kExitOutput);
}

bool IsSvgPath(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension != ".png" && extension != ".svg") {
        throw ToolError("-o " + path + ": a plot is written as a picture file named .png or .svg");
    }
    return extension == ".svg";
}

void WriteImageFile(const OutputTarget& target, const std::string& bytes, bool svg) {
    CheckPicture(bytes, svg);
    UnfinishedFile file(target, "plot");
    size_t done = 0;
    while (done < bytes.size()) {
        // write may take fewer bytes than offered, so `done` moves on by what it took and the next
        // round offers the rest. An interrupted call is simply repeated.
        const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero counts as a failure too, since the loop would otherwise spin without progress; it
        // sets no errno, so it has its own message.
        if (n <= 0) {
            throw ToolError("cannot write " + target.path + ": " +
                                (n < 0 ? std::strerror(errno) : "nothing could be written"),
                            kExitOutput);
        }
        done += static_cast<size_t>(n);
    }
    // Reached only with all bytes written: a throw above skips the move.
    file.MoveIntoPlace();
}

}  // namespace plot
}  // namespace zqhost
