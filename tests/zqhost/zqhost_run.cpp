/*
 * Runs the program under test and hands its exit code and output back to a test, and makes, writes
 * and reads audio through libsndfile. A one-shot run goes from an argument list to a quoted
 * command line, through bash with its output sent to files in a temporary folder, and back as
 * text. A background run forks and executes the binary directly, so a test can signal it; there
 * the wait must come before the result, because both use the stored wait status.
 */
#include "zqhost_run.h"

#include <fcntl.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace zqtest {

// Inside single quotes the shell takes everything literally except the quote itself, so that one
// is closed, escaped and reopened: it's becomes 'it'\''s'. An empty argument becomes '' and still
// counts as an argument.
std::string Quote(const std::string& arg) {
    std::string quoted = "'";
    for (char c : arg) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    return quoted + "'";
}

RunResult RunZqhost(const std::vector<std::string>& args) {
    std::string command = "ZQHOST";
    for (const std::string& arg : args) {
        command += " " + Quote(arg);
    }
    return RunShell(command + " </dev/null");
}

RunResult RunShell(const std::string& command) {
    TempDir capture;
    std::string line = command;
    const std::string binary = Quote(ZQHOST_PATH);
    // The search resumes behind the inserted path, so a path that itself contains the placeholder
    // is not replaced again without end.
    for (size_t at = line.find("ZQHOST"); at != std::string::npos; at = line.find("ZQHOST", at + binary.size())) {
        line.replace(at, 6, binary);
    }
    // A pipe fails when any of its commands fails.
    const std::string script = "set -o pipefail; " + line;
    // The script is quoted a second time because two shells read it: the one std::system starts
    // strips the outer layer, bash the inner. The redirections stand outside the script and so
    // cover each command of a pipe.
    const std::string shell =
        "bash -c " + Quote(script) + " >" + Quote(capture / "out") + " 2>" + Quote(capture / "err");
    const int status = std::system(shell.c_str());
    RunResult result;
    // -1 stands for a shell that did not exit normally.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = ReadText(capture / "out");
    result.err = ReadText(capture / "err");
    return result;
}

Started::Started(const std::vector<std::string>& args, const std::vector<int>& ignored) {
    char out_name[] = "/tmp/zqhost_started_out.XXXXXX";
    char err_name[] = "/tmp/zqhost_started_err.XXXXXX";
    const int out = mkstemp(out_name);
    const int err = mkstemp(err_name);
    m_out = out_name;
    m_err = err_name;
    std::vector<std::string> argv_text = {ZQHOST_PATH};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    // Built before the fork so that the child need not allocate. The pointers refer into
    // argv_text, which must not change from here on.
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
        argv.push_back(&arg[0]);
    }
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
        // An ignored signal stays ignored across exec, so whatever the test runner inherited is
        // reset first; the caller's list comes second and wins.
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            signal(s, SIG_DFL);
        }
        for (int s : ignored) {
            signal(s, SIG_IGN);
        }
        // The signal mask survives exec too; a signal left blocked would stay pending and never
        // reach the program.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execv(argv[0], argv.data());
        // Reached when execv fails. _exit skips the exit handlers and stdio buffers copied from
        // the test process, which would otherwise run or be written twice.
        _exit(127);
    }
    close(out);
    close(err);
}

Started::~Started() {
    // A status of -1 means not yet reaped. The pid check matters after a failed fork, since kill
    // with -1 would signal every process it may.
    if (m_pid > 0 && m_status == -1) {
        kill(m_pid, SIGKILL);
        Wait();
    }
    unlink(m_out.c_str());
    unlink(m_err.c_str());
}

void Started::Signal(int signal_number) const { kill(m_pid, signal_number); }

// The first call reaps the child and keeps its status, so later calls return at once. wait4
// reports the memory of this child alone, and a wait interrupted by a signal is retried.
int Started::Wait() {
    if (m_status == -1) {
        struct rusage usage{};
        while (wait4(m_pid, &m_status, 0, &usage) < 0 && errno == EINTR) {
        }
        m_max_resident_kib = usage.ru_maxrss;
    }
    return m_status;
}

RunResult Started::Result() const {
    RunResult result;
    result.exit_code = WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
    result.out = ReadText(m_out);
    result.err = ReadText(m_err);
    return result;
}

// For "3 of 10 blocks skipped asleep", skipped is 3 and run is 10, the total rather than the
// remainder.
BlockCounts Blocks(const std::string& summary) {
    BlockCounts counts;
    std::smatch match;
    if (!std::regex_search(summary, match, std::regex("(\\d+) of (\\d+) blocks skipped asleep"))) {
        ADD_FAILURE() << "no summary line in: " << summary;
        return counts;
    }
    counts.skipped = std::stol(match[1]);
    counts.run = std::stol(match[2]);
    return counts;
}

void ExpectOneErrorLine(const RunResult& run, const std::string& message, const std::string& what) {
    size_t errors = 0;
    for (size_t at = run.err.find("zqhost: error: "); at != std::string::npos;
         at = run.err.find("zqhost: error: ", at + 1)) {
        ++errors;
    }
    EXPECT_EQ(errors, 1u) << what << ": " << run.err;
    const size_t last = run.err.rfind("zqhost: error: ");
    // The first newline after the last error must be the final character of stderr, so an
    // unterminated line or any text after it fails.
    EXPECT_TRUE(last != std::string::npos && run.err.find('\n', last) == run.err.size() - 1)
        << what << ": the error is not the last line: " << run.err;
    EXPECT_THAT(run.err, ::testing::HasSubstr(message)) << what;
}

Audio Mono(int rate, const std::vector<float>& samples) {
    Audio audio;
    audio.rate = rate;
    audio.channels = 1;
    audio.samples = samples;
    return audio;
}

Audio Burst(int rate, int channels, double seconds) {
    Audio audio;
    audio.rate = rate;
    audio.channels = channels;
    const long frames = static_cast<long>(seconds * rate);
    uint32_t state = 0x1234567u;
    for (long i = 0; i < frames; ++i) {
        // With 1000 frames the factor stays at 1 up to frame 800, is 0.5 at frame 900 and 0.005 at
        // frame 999.
        const double fade = std::min(1.0, 5.0 * static_cast<double>(frames - i) / static_cast<double>(frames));
        for (int c = 0; c < channels; ++c) {
            // A xorshift step: a nonzero state never becomes zero, and the fixed seed repeats the
            // same noise on each run. The channels draw from one sequence, so they differ. Scaling
            // keeps samples within -0.5 to 0.5.
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            audio.samples.push_back(static_cast<float>(0.5 * fade * (static_cast<double>(state) / 2147483648.0 - 1.0)));
        }
    }
    return audio;
}

void WriteWav(const std::string& path, const Audio& audio) { WriteAudio(path, audio, SF_FORMAT_WAV | SF_FORMAT_FLOAT); }

// A failed ASSERT leaves this function but not the calling test, which carries on.
void WriteAudio(const std::string& path, const Audio& audio, int format) {
    SF_INFO info{};
    info.samplerate = audio.rate;
    info.channels = audio.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    ASSERT_EQ(sf_writef_float(file, audio.samples.data(), audio.frames()), audio.frames());
    sf_close(file);
}

Audio ReadAudio(const std::string& path) {
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    // ASSERT needs a void function, so the failure is recorded above and an empty Audio with zero
    // frames is returned.
    if (file == nullptr) {
        return audio;
    }
    audio.rate = info.samplerate;
    audio.channels = info.channels;
    audio.samples.resize(static_cast<size_t>(info.frames * info.channels));
    EXPECT_EQ(sf_readf_float(file, audio.samples.data(), info.frames), info.frames);
    sf_close(file);
    return audio;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "zqhost_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    m_path = pattern;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::vector<std::string> TempDir::Files() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

std::vector<std::string> TempDir::Snapshot() const {
    std::vector<std::string> entries;
    for (const auto& entry : std::filesystem::directory_iterator(m_path)) {
        // Taken without following links, so a link is recorded by its target, even a dangling one.
        const std::filesystem::file_status status = entry.symlink_status();
        std::string line = entry.path().filename().string() + " ";
        if (std::filesystem::is_symlink(status)) {
            line += "link to " + std::filesystem::read_symlink(entry.path()).string();
        } else if (std::filesystem::is_regular_file(status)) {
            // The mode is printed in decimal: 0644 appears as 420.
            line += "file " + std::to_string(static_cast<int>(status.permissions())) + " " + ReadText(entry.path());
        } else if (std::filesystem::is_directory(status)) {
            line += "folder";
        } else {
            line += "other " + std::to_string(static_cast<int>(status.type()));
        }
        entries.push_back(line);
    }
    // Directory order is unspecified; sorting lets two snapshots be compared directly.
    std::sort(entries.begin(), entries.end());
    return entries;
}

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// A file that cannot be opened reads as an empty string, just like an empty file.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

}  // namespace zqtest
