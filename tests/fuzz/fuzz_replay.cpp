// Replays inputs through the fuzz session the way the fuzzers run them, each
// once, for the tests and for coverage:
//
//   fuzz_replay MODULE FILE_OR_FOLDER...
//
// A folder stands for every file in it, in name order. A folder that does
// not exist yet is a module's corpus before its first fuzz run (bash
// cmake/fuzz.sh NAME grows one): it holds no input. With no input at all
// the empty input runs, once: the session on every default and nothing
// fuzzed, so a new module is replayed from the start. A session that finds
// a fault aborts with its message after the name of the input; otherwise
// the program prints how many inputs it ran and exits 0.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <vector>

#include "fuzz_session.h"

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s MODULE FILE_OR_FOLDER...\n", argv[0]);
        return 2;
    }
    std::vector<std::filesystem::path> inputs;
    for (int i = 2; i < argc; ++i) {
        const std::filesystem::path path(argv[i]);
        std::error_code error;
        if (std::filesystem::is_directory(path, error)) {
            std::vector<std::filesystem::path> files;
            for (const auto& entry : std::filesystem::directory_iterator(path)) {
                if (entry.is_regular_file()) {
                    files.push_back(entry.path());
                }
            }
            std::sort(files.begin(), files.end());
            inputs.insert(inputs.end(), files.begin(), files.end());
        } else if (std::filesystem::is_regular_file(path, error)) {
            inputs.push_back(path);
        } else if (!std::filesystem::exists(path, error) && !error) {
            std::fprintf(stderr, "fuzz_replay: no corpus at %s yet: bash cmake/fuzz.sh grows one\n", argv[i]);
        } else {
            std::fprintf(stderr, "fuzz_replay: %s is neither a file nor a folder\n", argv[i]);
            return 2;
        }
    }

    const zqfuzz::FuzzedModule module = zqfuzz::LoadModule(argv[1], 0);
    if (inputs.empty()) {
        std::fprintf(stderr, "fuzz_replay: the empty input\n");
        zqfuzz::RunSession(module, nullptr, 0);
        std::printf("fuzz_replay: no inputs yet, the empty input on %s, no finding\n", argv[1]);
        return 0;
    }
    size_t bytes = 0;
    for (const std::filesystem::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::fprintf(stderr, "fuzz_replay: %s\n", input.string().c_str());
        zqfuzz::RunSession(module, data.data(), data.size());
        bytes += data.size();
    }
    std::printf("fuzz_replay: %zu inputs (%zu bytes) on %s, no finding\n", inputs.size(), bytes, argv[1]);
    return 0;
}
