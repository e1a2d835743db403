/*
 * Checks a plot's output name and writes the finished picture. IsSvgPath decides the format from
 * the extension, and WriteImageFile puts the bytes into an UnfinishedFile that is moved into place
 * as the last step.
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

std::string LowerExtension(const std::string& path) {
    const size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "plots.v2/curve" has no extension, while
    // "a/b.PNG" gives ".png".
    const size_t slash = path.find_last_of('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
        return std::string();
    }
    std::string extension = path.substr(dot);
    for (char& c : extension) {
        // The cast matters, as tolower is undefined for negative char values.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return extension;
}

}  // namespace

bool IsSvgPath(const std::string& path) {
    const std::string extension = LowerExtension(path);
    if (extension != ".png" && extension != ".svg") {
        throw ToolError("-o " + path + ": a plot is written as a picture file named .png or .svg");
    }
    return extension == ".svg";
}

void WriteImageFile(const OutputTarget& target, const std::string& bytes) {
    UnfinishedFile file(target, "plot");
    size_t done = 0;
    // write may take just a part, so it goes on from where the last call stopped.
    while (done < bytes.size()) {
        const ssize_t n = write(file.fd(), bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            throw ToolError("cannot write " + target.path + ": " +
                                (n < 0 ? std::strerror(errno) : "nothing could be written"),
                            kExitOutput);
        }
        done += static_cast<size_t>(n);
    }
    // Reached only when every byte is written; an error above throws first.
    file.MoveIntoPlace();
}

}  // namespace plot
}  // namespace zqhost
