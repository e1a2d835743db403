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

// Runs a bash command line in which "ZQHOST" stands for the binary (for
// pipes, which fail when any of their commands fails); stdout and stderr
// are captured as by RunZqhost.
RunResult RunShell(const std::string& command);

// zqhost started in the background with the termination signals at their
// default action, except `ignored`, which it inherits as ignored (as under
// nohup). stdout and stderr go to files.
class Started {
public:
    Started(const std::vector<std::string>& args, const std::vector<int>& ignored = {});
    ~Started();  // kills it if it still runs
    void Signal(int signal_number) const;
    // Waits for it to end; answers the wait status.
    int Wait();
    RunResult Result() const;  // after Wait
    // The most memory it held at once, in KiB (after Wait).
    long max_resident_kib() const { return m_max_resident_kib; }

private:
    int m_pid = -1;
    int m_status = -1;
    long m_max_resident_kib = 0;
    std::string m_out, m_err;
};

// The deliverables whose renders the tests know, by name from the build's
// manifests (zqhost_test.cpp); null where the build made none.
struct KnownModules {
    const char* softdist = nullptr;
    const char* pitchshifter = nullptr;
    const char* lfo = nullptr;
    const char* reverb = nullptr;
};
const KnownModules& Built();

inline bool Missing(const char* path) { return path == nullptr || *path == '\0'; }
inline bool Missing(const std::string& path) { return path.empty(); }

#define REQUIRE_MODULE(path)                                   \
    if (zqtest::Missing(path)) {                               \
        GTEST_SKIP() << "the build made no such deliverable"; \
    }

// The failure ends with exactly one "zqhost: error: " line, and that line
// holds `message` (`what` names the case in failures).
void ExpectOneErrorLine(const RunResult& run, const std::string& message, const std::string& what);

// The "S of N blocks skipped asleep" of a summary line: S and N, or a
// failure and -1s.
struct BlockCounts {
    long skipped = -1;
    long run = -1;
};
BlockCounts Blocks(const std::string& summary);

// Quotes `arg` for the shell.
std::string Quote(const std::string& arg);

struct Audio {
    int rate = 0;
    int channels = 0;
    std::vector<float> samples;  // interleaved
    long frames() const { return channels > 0 ? static_cast<long>(samples.size()) / channels : 0; }
    float at(long frame, int channel = 0) const {
        return samples[static_cast<size_t>(frame * channels + channel)];
    }
};

// One channel of `samples` at `rate`.
Audio Mono(int rate, const std::vector<float>& samples);

// A burst of seeded noise, `seconds` long, fading out over its last fifth:
// material with a tail worth hearing.
Audio Burst(int rate, int channels, double seconds);

// 32-bit float WAV, or any libsndfile `format`.
void WriteWav(const std::string& path, const Audio& audio);
void WriteAudio(const std::string& path, const Audio& audio, int format);
// Any file libsndfile reads; fails the test when it cannot.
Audio ReadAudio(const std::string& path);

// A fresh directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    std::string operator/(const std::string& name) const { return m_path + "/" + name; }
    std::vector<std::string> Files() const;
    // Every entry with its kind and, for a regular file, its contents and
    // mode: what a refused render must leave as it was.
    std::vector<std::string> Snapshot() const;
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

bool Exists(const std::string& path);
std::string ReadText(const std::string& path);
void WriteText(const std::string& path, const std::string& text);

}  // namespace zqtest

#endif
