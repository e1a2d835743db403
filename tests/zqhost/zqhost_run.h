// Running the zqhost binary from a test, and the small audio files it reads
// and writes.
#ifndef ZQ_TESTS_ZQHOST_ZQHOST_RUN_H
#define ZQ_TESTS_ZQHOST_ZQHOST_RUN_H

#include <string>
#include <vector>

namespace zqtest {

struct RunResult {
    int exit_code = -1;
    std::string out;  // stdout
    std::string err;  // stderr
};

// Runs zqhost with `args` (each passed as one argument).
RunResult RunZqhost(const std::vector<std::string>& args);

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
    float at(long frame, int channel = 0) const {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

// 32-bit float WAV.
void WriteWav(const std::string& path, const Audio& audio);
// Any file libsndfile reads; fails the test when it cannot.
Audio ReadAudio(const std::string& path);

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> Files() const;

private:
    std::string m_path;
};

bool Exists(const std::string& path);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace zqtest

#endif
