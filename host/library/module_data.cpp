/*
 * Finds the JSON file that sits beside a module and turns it into a JSON object. LoadModuleData
 * derives the path, settles whether there is a file at all, has ReadDataFile fetch its text and
 * then parses it, stopping at the first failure with the path in the message. A missing file
 * counts as success and leaves an empty object, so callers can look up keys without asking whether
 * there was a file.
 */
#include "module_data.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace zq::host {

namespace {

// A data file is a few kilobytes; anything past this is no data file.
const size_t kMaxDataFileBytes = 16u << 20;

#if !defined(_WIN32)
// The file's text, read without waiting on a fifo or taking a folder; false
// with the reason.
bool ReadDataFile(const std::string& path, std::string* text, std::string* why) {
    // Without O_NONBLOCK, opening a fifo that has no writer would hang here, before the fstat
    // below could refuse it.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    // Asks the open descriptor, not the path, so what is checked is what gets read.
    struct stat st{};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        *why = S_ISDIR(st.st_mode) ? "it is a folder" : S_ISFIFO(st.st_mode) ? "it is a fifo" : "it is no regular file";
        close(fd);
        return false;
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            *why = std::strerror(errno);
            close(fd);
            return false;
        }
        if (n == 0) {
            break;
        }
        text->append(buffer, static_cast<size_t>(n));
        // Checked after each chunk, so a file that never ends stops the loop at most 64 KiB past
        // the limit.
        if (text->size() > kMaxDataFileBytes) {
            *why = "it is larger than a data file can be";
            close(fd);
            return false;
        }
    }
    close(fd);
    return true;
}
#else
bool ReadDataFile(const std::string& path, std::string* text, std::string* why) {
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        *why = "it is no regular file";
        return false;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *why = "it cannot be opened";
        return false;
    }
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}
#endif

}  // namespace

std::string ModuleDataPath(const std::string& module_path) {
    return std::filesystem::path(module_path).replace_extension(".json").string();
}

bool LoadModuleData(const std::string& module_path, nlohmann::json* data, std::string* error) {
    const std::string path = ModuleDataPath(module_path);
    *data = nlohmann::json::object();
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present and is reported
    // as unreadable instead of passing for a missing file.
    if (!std::filesystem::exists(std::filesystem::symlink_status(path, ec)) &&
        !std::filesystem::exists(path, ec)) {
        return true;
    }
    std::string text;
    std::string why;
    if (!ReadDataFile(path, &text, &why)) {
        *error = path + ": cannot be read (" + why + ")";
        return false;
    }
    // Without exceptions a syntax error comes back as a discarded value; *data then still holds
    // the empty object set above.
    nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        *error = path + ": not a JSON object";
        return false;
    }
    *data = std::move(parsed);
    return true;
}

}  // namespace zq::host
