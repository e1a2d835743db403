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

private:
    int m_pid = -1;
    int m_status = -1;
    std::string m_out, m_err;
};

// The failure ends with exactly one "zqhost: error: " line, and that line
// holds `message` (`what` names the case in failures).
void ExpectOneErrorLine(const RunResult& run, const std::string& message, const std::string& what);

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
