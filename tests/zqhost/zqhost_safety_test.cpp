// zqhost with the user's data at stake and modules it must not trust, end
// to end through the built binary: outputs it must not destroy, files that
// must stay whole, signals and crashes in the middle of a render, hostile
// modules, and outputs that say what they hold.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <limits>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using zqtest::Audio;
using zqtest::ExpectOneErrorLine;
using zqtest::ReadAudio;
using zqtest::ReadText;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::Started;
using zqtest::TempDir;
using zqtest::WriteText;
using zqtest::WriteWav;

// The build defines this path and the next one as macros, so each test runs a module file from the
// same build as the binary it drives.
const char* const kSleeper = ZQ_MODULE_PATH_ZQHOST_SLEEPER;
// The tests use two settings of this module: Delay, which holds up each block so that a signal
// lands in mid-render, and Crash, which picks how it dies. With neither set it hands its input on
// unchanged, and the clipping and NaN tests rely on that: 1.5 in is 1.5 out.
const char* const kTroublemaker = ZQ_MODULE_PATH_ZQHOST_TROUBLEMAKER;
// The rate of the input files the tests write, so 0.1 s is 800 frames. A render with neither an
// input nor --rate runs at 44100 instead, where 0.1 s is 4410 frames.
const int kRate = 8000;

Audio Mono(const std::vector<float>& samples) { return zqtest::Mono(kRate, samples); }

// The two channels carry different signals, so an output that swapped, mixed or dropped one would
// not match. Both stay within 0.5 of zero, so nothing here can clip.
Audio Stereo(long frames) {
    Audio audio;
    audio.rate = kRate;
    audio.channels = 2;
    for (long i = 0; i < frames; ++i) {
        audio.samples.push_back(static_cast<float>(0.5 * std::sin(0.01 * static_cast<double>(i))));
        audio.samples.push_back(static_cast<float>(0.25 * std::cos(0.003 * static_cast<double>(i))));
    }
    return audio;
}

// A std::string carries its own length, so image bytes with zeros among them can go through the
// text writer.
void WriteBytes(const std::string& path, const std::string& bytes) { WriteText(path, bytes); }

// Keeps the front of the bytes, so a file's header survives and its data is cut short. The length
// rounds down: half of 1001 bytes is 500, and a part of 1.0 keeps them all.
std::string Cut(const std::string& bytes, double part) {
    return bytes.substr(0, static_cast<size_t>(static_cast<double>(bytes.size()) * part));
}

// --- outputs that are not ours ----------------------------------------------------

struct RefusalCase {
    const char* what;
    std::string input;   // "" for the built-in signal
    std::string output;
    // The reason alone; the test puts "will not write", the output's path and a colon in front of
    // it.
    const char* message;
};

TEST(ZqhostOutputs, an_output_that_is_no_regular_file_or_is_the_input_is_refused_and_every_file_stays_as_it_was) {
    TempDir dir;
    WriteWav(dir / "in.wav", Stereo(500));
    WriteText(dir / "kept.txt", "keep me");
    // Opening a fifo for writing blocks until a reader comes, and none does here, so a render that
    // opened its output before looking at its type would hang.
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0644), 0);
    // A relative target is resolved from the folder that holds the link, so it points at the kept
    // file wherever the temporary folder lies.
    ASSERT_EQ(symlink("kept.txt", (dir / "link").c_str()), 0);
    ASSERT_EQ(symlink("in.wav", (dir / "in-link.wav").c_str()), 0);
    // A hard link is a second name for the same inode. Comparing paths, even resolved ones, cannot
    // tell that it is the input; only device and inode numbers can.
    ASSERT_EQ(link((dir / "in.wav").c_str(), (dir / "in-hard.wav").c_str()), 0);
    ASSERT_TRUE(std::filesystem::create_directory(dir / "folder"));
    const std::vector<RefusalCase> cases = {
        {"a device", "", "/dev/null", "it is a device"},
        {"the system's link to standard output", "", "/dev/stdout", "it is a symbolic link"},
        {"a fifo", "", dir / "fifo", "it is a fifo"},
        {"a symbolic link", "", dir / "link", "it is a symbolic link"},
        {"a folder", "", dir / "folder", "it is a folder"},
        {"the input itself", dir / "in.wav", dir / "in.wav", "it is the input file"},
        {"the input through a link", dir / "in-link.wav", dir / "in.wav", "it is the input file"},
        {"the input through a hard link", dir / "in.wav", dir / "in-hard.wav", "it is the input file"},
    };
    // Taken after the set-up and before the first run. No case may change the folder, so this one
    // snapshot serves them all.
    const std::vector<std::string> before = dir.Snapshot();
    // A render that put its finished file in place by renaming could, with enough rights, turn the
    // device into a regular file. The type and inode compared after the loop would show that.
    struct stat null_before{};
    ASSERT_EQ(stat("/dev/null", &null_before), 0);
    for (const RefusalCase& c : cases) {
        std::vector<std::string> args = {"render", kSleeper};
        if (!c.input.empty()) {
            args.push_back(c.input);
        }
        // The input is positional and comes before -o; without one the render takes the built-in
        // signal.
        args.insert(args.end(), {"-o", c.output});
        const RunResult run = RunZqhost(args);
        // Status 3 stands for an output that cannot be written, as opposed to 2 for a module that
        // fails.
        EXPECT_EQ(run.exit_code, 3) << c.what << ": " << run.err;
        ExpectOneErrorLine(run, "will not write " + c.output + ": " + c.message, c.what);
        EXPECT_EQ(run.out, "") << c.what;
        // Compared after each run, not once at the end, so that a failure names the case that
        // caused it.
        EXPECT_EQ(dir.Snapshot(), before) << c.what;
    }
    struct stat null_after{};
    ASSERT_EQ(stat("/dev/null", &null_after), 0);
    EXPECT_TRUE(S_ISCHR(null_after.st_mode));
    EXPECT_EQ(null_after.st_ino, null_before.st_ino);
    struct stat stdout_link{};
    // stat would follow the link and describe its target; lstat looks at the link itself, which
    // must still be one.
    ASSERT_EQ(lstat("/dev/stdout", &stdout_link), 0);
    EXPECT_TRUE(S_ISLNK(stdout_link.st_mode));
}

TEST(ZqhostOutputs, a_render_over_an_existing_file_replaces_it_and_keeps_its_mode) {
    TempDir dir;
    WriteText(dir / "out.wav", "an older render");
    // 0640 is not what a new file gets under the common umask of 022 (0644), so a replacement that
    // did not carry the old mode over would be noticed.
    ASSERT_EQ(chmod((dir / "out.wav").c_str(), 0640), 0);
    const RunResult run =
        RunZqhost({"render", kSleeper, "-o", dir / "out.wav", "--rate", "8000", "--seconds", "0.1", "--tail", "0"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    struct stat st{};
    ASSERT_EQ(stat((dir / "out.wav").c_str(), &st), 0);
    // The mask drops the file type bits, which st_mode holds alongside the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    // 0.1 s at 8000 Hz is 800 frames, and --tail 0 adds none after them.
    EXPECT_EQ(ReadAudio(dir / "out.wav").frames(), 800);
    EXPECT_EQ(dir.Files().size(), 1u);
}

TEST(ZqhostOutputs, standard_input_and_output_through_pipes_equal_a_file_render_bit_for_bit) {
    TempDir dir;
    WriteWav(dir / "in.wav", Stereo(3000));
    const RunResult file =
        RunZqhost({"render", kSleeper, dir / "in.wav", "-o", dir / "file.wav", "--block", "100", "--tail", "0"});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    // The cat at each end makes both streams real pipes, which cannot seek. A WAV header holds
    // lengths, and on a pipe it cannot be gone back to and filled in once the data is out.
    const RunResult piped = zqtest::RunShell("cat " + zqtest::Quote(dir / "in.wav") +
                                             " | ZQHOST render " + zqtest::Quote(kSleeper) +
                                             " - -o - --block 100 --tail 0 | cat > " + zqtest::Quote(dir / "piped.wav"));
    ASSERT_EQ(piped.exit_code, 0) << piped.err;
    // Whole files are compared, headers included, so the lengths written to the pipe must be right
    // as well as the samples.
    EXPECT_EQ(ReadText(dir / "piped.wav"), ReadText(dir / "file.wav"));
    // The summary goes to stderr, where it cannot spoil the file.
    EXPECT_THAT(piped.err, HasSubstr("standard output: 3000 frames"));
    // The three are in.wav, file.wav and piped.wav.
    EXPECT_EQ(dir.Files().size(), 3u) << "no temporary file is left";
}

TEST(ZqhostOutputs, what_the_user_asked_for_on_a_closed_or_full_standard_output_is_a_failed_write) {
    TempDir dir;
    // The summary cases render over this file. That it reads as audio after the loop shows that
    // those renders were finished and put in place.
    WriteText(dir / "out.wav", "keep me");
    const std::string module = zqtest::Quote(kTroublemaker);
    const std::string out = zqtest::Quote(dir / "out.wav");
    struct Case {
        const char* what;
        std::string line;  // ZQHOST stands for the binary
        const char* message;
    };
    // In the shell, >&- closes standard output, while /dev/full opens but fails each write for
    // lack of space. The last case closes descriptors 0 and 1 together: the next files a process
    // opens get the lowest free numbers, so a file of its own could end up as "standard output"
    // unless the closed state is noticed first.
    const std::vector<Case> cases = {
        {"the WAV, standard output closed", "ZQHOST render " + module + " -o - --seconds 0.1 >&-",
         "zqhost: error: will not write standard output: it is closed"},
        {"the summary, standard output closed", "ZQHOST render " + module + " -o " + out + " --seconds 0.1 >&-",
         "zqhost: error: cannot write the summary to standard output: it is closed"},
        {"the summary, standard output full", "ZQHOST render " + module + " -o " + out + " --seconds 0.1 >/dev/full",
         "zqhost: error: cannot write the summary to standard output: No space left on device"},
        {"a description, standard output closed", "ZQHOST info " + module + " >&-",
         "zqhost: error: cannot write the module's description to standard output: it is closed"},
        {"a validation report, standard output full",
         "ZQHOST validate " + zqtest::Quote(kSleeper) + " --only sample-rates --rates 44100 >/dev/full",
         "zqhost: error: cannot write the validation report to standard output: No space left on device"},
        {"the WAV with standard input and output closed", "ZQHOST render " + module + " - -o - <&- >&-",
         "zqhost: error: will not write standard output: it is closed"},
    };
    for (const Case& c : cases) {
        // A shell is needed to close or redirect the streams before the binary starts.
        const RunResult run = zqtest::RunShell(c.line);
        EXPECT_EQ(run.exit_code, 3) << c.what << ": " << run.err;
        ExpectOneErrorLine(run, c.message, c.what);
    }
    // The render itself went through; only its report was lost.
    EXPECT_EQ(ReadAudio(dir / "out.wav").frames(), 4410);
    EXPECT_THAT(dir.Files(), ::testing::UnorderedElementsAre("out.wav"));
}

TEST(ZqhostOutputs, an_output_of_any_name_length_the_file_system_takes_is_written_and_replaced) {
    TempDir dir;
    // The limit belongs to the file system under the temporary folder, so it is asked for there;
    // 255 is common.
    const long name_max = pathconf(dir.path().c_str(), _PC_NAME_MAX);
    // While it renders, the output's name is followed by ".unfinished-zqhost-render-" and six
    // characters, 32 in all. With a limit of 255, 223 is the longest name that still fits with
    // this suffix (223 + 32 = 255); for 240 and up the working name has to be made shorter than
    // that.
    for (const long length : {223L, 240L, name_max - 1, name_max}) {
        SCOPED_TRACE(length);
        // The four characters of ".wav" count towards the length: 223 is 219 times "n" and the
        // extension.
        const std::string name = std::string(static_cast<size_t>(length - 4), 'n') + ".wav";
        for (const bool existing : {false, true}) {
            if (existing) {
                // This text is no audio file, so the 4410 frames read below must come from the
                // second render and not be left over from the first.
                WriteText(dir / name, "old");
            }
            const RunResult run = RunZqhost({"render", kTroublemaker, "-o", dir / name, "--seconds", "0.1"});
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(ReadAudio(dir / name).frames(), 4410);
            EXPECT_EQ(dir.Files(), std::vector<std::string>{name});
        }
        // The next length needs an empty folder, since the check above expects exactly one name in
        // it.
        std::filesystem::remove(dir / name);
    }
}

TEST(ZqhostModules, a_data_file_that_is_a_fifo_or_a_folder_is_one_warning_as_a_broken_one_is) {
    for (const char* kind : {"fifo", "folder"}) {
        SCOPED_TRACE(kind);
        TempDir dir;
        // The module is copied into a folder of the test's own because its data file is looked for
        // beside it, under the same name with .json: copier.json for copier.zqm.
        WriteBytes(dir / "copier.zqm", ReadText(ZQHOST_HOSTILE_SWAP_AT_LOAD));
        const std::string data = dir / "copier.json";
        // Nobody writes to the fifo, so a plain open for reading would wait for ever. Both calls
        // answer 0 when they succeed.
        ASSERT_EQ(std::string(kind) == "fifo" ? mkfifo(data.c_str(), 0600) : mkdir(data.c_str(), 0700), 0);
        const std::string warning = "zqhost: warning: " + data + ": cannot be read (it is a " + kind + ")\n";
        const RunResult info = RunZqhost({"info", dir / "copier.zqm"});
        EXPECT_EQ(info.exit_code, 0) << info.err;
        // The whole of standard error is compared, so a repeated warning or a second line fails
        // too.
        EXPECT_EQ(info.err, warning);
        const RunResult render = RunZqhost({"render", dir / "copier.zqm", "-o", dir / "out.wav", "--seconds", "0.1"});
        EXPECT_EQ(render.exit_code, 0) << render.err;
        EXPECT_EQ(render.err, warning);
        // validate cannot hold a module to promises it cannot read.
        const RunResult validate = RunZqhost({"validate", dir / "copier.zqm", "--only", "sample-rates"});
        // What info and render only warn of is a failure here, and it goes into the report on
        // standard output.
        EXPECT_EQ(validate.exit_code, 2) << validate.err;
        EXPECT_THAT(validate.out, HasSubstr("the module's data file cannot be used: " + data +
                                            ": cannot be read (it is a " + kind + ")\n"));
    }
}

// --- files that stay whole ----------------------------------------------------------

TEST(ZqhostOutputs, renders_are_byte_identical_in_every_format) {
    struct Case {
        // The extension picks the container and --format the sample type, which is why .wav
        // appears with both float and pcm16.
        const char* name;
        const char* format;
        int container;
    };
    const std::vector<Case> cases = {
        {"out.wav", "float", SF_FORMAT_WAV},   {"out16.wav", "pcm16", SF_FORMAT_WAV},
        {"out.aiff", "float", SF_FORMAT_AIFF}, {"out24.aiff", "pcm24", SF_FORMAT_AIFF},
        {"out.flac", "pcm16", SF_FORMAT_FLAC}, {"out.caf", "float", SF_FORMAT_CAF},
        {"out.w64", "float", SF_FORMAT_W64},   {"out.rf64", "float", SF_FORMAT_RF64},
        {"out.au", "pcm24", SF_FORMAT_AU},
    };
    TempDir first;
    TempDir second;
    // ASSERT_EQ needs a function that returns void, as this lambda does. A failure ends the
    // lambda, not the test around it.
    const auto render_all = [&](const TempDir& dir) {
        for (const Case& c : cases) {
            const RunResult run = RunZqhost({"render", kSleeper, "-o", dir / c.name, "--rate", "8000", "--seconds",
                                             "0.5", "--tail", "0", "--format", c.format});
            ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
        }
    };
    render_all(first);
    // A time stamp in a file would differ in the next second.
    const std::time_t started = std::time(nullptr);
    // The first set was written no later than the second noted in started, so once the clock shows
    // another one, a stamp of whole seconds in the second set has to differ. The wait is about a
    // second at most.
    while (std::time(nullptr) == started) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    render_all(second);
    for (const Case& c : cases) {
        // Equal bytes alone would not show that the files are any good, so the first of each pair
        // is also opened below; the second needs no look of its own.
        EXPECT_EQ(ReadText(first / c.name), ReadText(second / c.name)) << c.name;
        SF_INFO info{};
        SNDFILE* file = sf_open((first / c.name).c_str(), SFM_READ, &info);
        ASSERT_NE(file, nullptr) << c.name;
        sf_close(file);
        // The mask leaves the container and drops the sample type and byte order, which share the
        // same field.
        EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, c.container) << c.name;
        EXPECT_EQ(info.frames, 4000) << c.name;
    }
}

// --- signals and crashes --------------------------------------------------------------

// Waits until the render's unfinished file appears; its name, or "".
std::string UnfinishedFile(const TempDir& dir) {
    // 2000 tries 10 ms apart wait about 20 s before giving up with "", which the caller takes as a
    // render that never started.
    for (int tries = 0; tries < 2000; ++tries) {
        for (const std::string& name : dir.Files()) {
            // The mark is looked for anywhere in the name because the output's own name comes
            // before it and varying characters after it.
            if (name.find(".unfinished-zqhost-render-") != std::string::npos) {
                return name;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::string();
}

TEST(ZqhostSignals, a_signal_removes_the_unfinished_file_and_exits_128_plus_its_number_unless_it_was_ignored) {
    struct Case {
        int signal_number;
        bool ignored;   // inherited as ignored, as under nohup
        int exit_code;  // -1: killed
    };
    // The first four cases exit with 128 plus the number: 130 for SIGINT (2), 143 for SIGTERM
    // (15). SIGHUP appears again as ignored, where the render must run to its end and exit 0.
    // SIGKILL cannot be caught, so no clean-up is possible and the unfinished file may stay.
    const std::vector<Case> cases = {
        {SIGINT, false, 128 + SIGINT},   {SIGTERM, false, 128 + SIGTERM}, {SIGHUP, false, 128 + SIGHUP},
        {SIGQUIT, false, 128 + SIGQUIT}, {SIGHUP, true, 0},               {SIGKILL, false, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(strsignal(c.signal_number)) + (c.ignored ? " (ignored)" : ""));
        TempDir dir;
        WriteText(dir / "out.wav", "keep me");
        // 2 ms a block of 64 frames: 4 s of audio takes about a second.
        Started render({"render", kTroublemaker, "-o", dir / "out.wav", "--rate", "8000", "--block", "64", "--set",
                        "Delay=0.002", "--seconds", c.ignored ? "4" : "1000"},
                       c.ignored ? std::vector<int>{c.signal_number} : std::vector<int>{});
        // A signal sent before this file exists would prove nothing about its removal. Nor can the
        // render finish first: 1000 s at 8000 Hz is 125000 blocks of 64, or 250 s at 2 ms each,
        // far beyond the 20 s this wait lasts.
        const std::string unfinished = UnfinishedFile(dir);
        ASSERT_NE(unfinished, "") << "the render never started";
        render.Signal(c.signal_number);
        // The raw wait status, not an exit code, because a process that was killed has no exit
        // code.
        const int status = render.Wait();
        const RunResult run = render.Result();
        if (c.exit_code < 0) {
            EXPECT_TRUE(WIFSIGNALED(status));
            // What SIGKILL leaves says what it is, and the output is untouched.
            EXPECT_TRUE(std::regex_match(unfinished, std::regex("out\\.wav\\.unfinished-zqhost-render-......")))
                << unfinished;
            // The older file survives even a kill because the render works in the unfinished file
            // and does not touch the output until it is done.
            EXPECT_EQ(ReadText(dir / "out.wav"), "keep me");
            continue;
        }
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.exit_code) << run.err;
        EXPECT_EQ(dir.Files(), std::vector<std::string>{"out.wav"});
        if (c.ignored) {
            // The ignored signal changed nothing: all 4 s are there, 32000 frames, in place of the
            // old text.
            EXPECT_EQ(ReadAudio(dir / "out.wav").frames(), 4 * 8000);
        } else {
            // An interrupted render leaves the older file as it was, not shortened or empty.
            EXPECT_EQ(ReadText(dir / "out.wav"), "keep me");
        }
    }
}

TEST(ZqhostSignals, a_module_that_crashes_or_ends_the_process_during_render_names_itself_and_the_call_and_leaves_no_file) {
    struct Case {
        const char* crash;  // the fixture's Crash choice
        const char* told;   // what the line says it did
    };
    // The four signals come from faults, abort raises SIGABRT, and the last two end the process
    // with no signal at all. The plain exit matters most: its status 0 would pass for a good
    // render, so the test asks for status 2 and an error line instead.
    const std::vector<Case> cases = {
        {"SIGSEGV", "crashed (SIGSEGV)"},
        {"SIGBUS", "crashed (SIGBUS)"},
        {"SIGFPE", "crashed (SIGFPE)"},
        {"SIGILL", "crashed (SIGILL)"},
        {"abort", "crashed (SIGABRT)"},
        {"exit", "ended the process (exit(0))"},
        {"_exit", "ended the process (exit status 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.crash);
        // Each crash is tried with both kinds of output, since a file can be removed afterwards
        // but bytes sent to standard output cannot be taken back.
        for (const bool to_stdout : {false, true}) {
            TempDir dir;
            WriteText(dir / "out.wav", "keep me");
            const RunResult run =
                zqtest::RunShell("ZQHOST render " + zqtest::Quote(kTroublemaker) + " -o " +
                                 (to_stdout ? std::string("- > ") + zqtest::Quote(dir / "piped.wav") : zqtest::Quote(dir / "out.wav")) +
                                 " --rate 8000 --block 64 --seconds 1 --set Crash=" + c.crash);
            EXPECT_EQ(run.exit_code, 2) << run.err;
            // The whole of standard error must match, down to the frame. 1024 is 16 blocks of 64,
            // so the fault comes in the 17th call and is reported by the first frame of its block.
            EXPECT_EQ(run.err, std::string("zqhost: error: the module zqhost_troublemaker.zqm ") + c.told +
                                   " in process at frame 1024; no output was written\n");
            // The shell creates piped.wav for the redirection before the render starts, so it is
            // in the folder even when nothing is written to it.
            const std::vector<std::string> left =
                to_stdout ? std::vector<std::string>{"out.wav", "piped.wav"} : std::vector<std::string>{"out.wav"};
            EXPECT_EQ(dir.Files(), left);
            EXPECT_EQ(ReadText(dir / "out.wav"), "keep me");
            if (to_stdout) {
                // Nothing of a half-made WAV reaches standard output.
                EXPECT_EQ(ReadText(dir / "piped.wav"), "");
            }
        }
    }
}

TEST(ZqhostSignals, a_closed_standard_error_does_not_end_a_render_or_leave_its_unfinished_file) {
    TempDir dir;
    WriteText(dir / "out.wav", "keep me");
    // The clipping warning meets a reader that has gone.
    std::vector<float> loud(4000, 0.9f);
    // +6 dB is a factor of about 2, which takes 0.9 to about 1.8, so all 4000 samples clip and the
    // render has a warning to print.
    WriteWav(dir / "in.wav", Mono(loud));
    // The order of redirections matters: 2>&1 first points standard error at the pipe, then
    // standard output alone goes to /dev/null. head -c 0 leaves at once, and 63 blocks at 2 ms
    // keep the render going for some 126 ms, so its warning finds no reader. PIPESTATUS[0] is the
    // render's own status, where $? would be that of head.
    const RunResult run = zqtest::RunShell("set +o pipefail; ZQHOST render " + zqtest::Quote(kTroublemaker) + " " +
                                           zqtest::Quote(dir / "in.wav") + " -o " + zqtest::Quote(dir / "out.wav") +
                                           " --format pcm16 --gain +6 --set Delay=0.002 --block 64 2>&1 >/dev/null"
                                           " | head -c 0;"
                                           " echo \"status ${PIPESTATUS[0]}\"");
    EXPECT_THAT(run.out, HasSubstr("status 0"));
    EXPECT_THAT(dir.Files(), ::testing::UnorderedElementsAre("in.wav", "out.wav"));
    // All 4000 frames are in place, so the render went on to its end after it lost standard error.
    EXPECT_EQ(ReadAudio(dir / "out.wav").frames(), 4000);
}

// --- modules checked before they are trusted ---------------------------------------------

// The smallest PE32 DLL the image reader takes: headers and one section.
std::string MinimalWindowsDll() {
    // 0x200 bytes of headers and 0x200 of section data make up the 0x400. Fields that are not set
    // below stay zero.
    std::string bytes(0x400, '\0');
    // Writes the low bytes of a value first, as PE files store numbers: 0x14C in two bytes becomes
    // 4C 01.
    const auto put = [&bytes](size_t at, uint32_t value, int width) {
        for (int i = 0; i < width; ++i) {
            bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
        }
    };
    bytes[0] = 'M';
    bytes[1] = 'Z';
    // The field at 0x3C of the DOS header holds the file offset of the PE signature, here right
    // behind that header.
    put(0x3C, 0x40, 4);
    bytes[0x40] = 'P';
    bytes[0x41] = 'E';
    // The signature takes four bytes, "PE" and two zeros that the fill already supplies, so the
    // COFF header begins at 0x40 + 4.
    const size_t coff = 0x44;
    put(coff, 0x14C, 2);         // i386
    put(coff + 2, 1, 2);         // one section
    put(coff + 16, 0xE0, 2);     // optional header size
    put(coff + 18, 0x2102, 2);   // a 32-bit executable DLL
    // The COFF header is 20 bytes long, which puts the optional header at 0x58.
    const size_t optional = coff + 20;
    put(optional, 0x10B, 2);     // PE32
    put(optional + 60, 0x200, 4);  // size of the headers
    // PE32 has 96 bytes of fixed fields and then 8 bytes per directory: 96 + 16 * 8 = 224, the
    // 0xE0 given above as the header's size. The two must agree, or the section table is looked
    // for in the wrong place.
    put(optional + 92, 16, 4);     // data directories
    // 0x58 + 0xE0 = 0x138. The one entry of 40 bytes ends at 0x160, within the 0x200 bytes
    // declared for the headers.
    const size_t section = optional + 0xE0;
    std::memcpy(&bytes[section], ".text", 5);
    // In order: the size in memory, the address in memory, the size in the file and the offset in
    // the file. The last two, 0x200 each, end exactly at the end of the image, so the section does
    // not reach past the file.
    put(section + 8, 0x10, 4);
    put(section + 12, 0x1000, 4);
    put(section + 16, 0x200, 4);
    put(section + 20, 0x200, 4);
    // Marks the section as code that can be read and executed.
    put(section + 36, 0x60000020, 4);
    return bytes;
}

struct HostileCase {
    const char* what;
    std::string module;
    // A part of the expected error line, not the whole of it, so a case can leave out what varies,
    // such as an address or a path.
    std::string message;
};

TEST(ZqhostModules, a_module_that_cannot_be_trusted_is_refused_by_info_and_render_with_one_line) {
    // Kept apart from the folder each case renders into, which must be empty at the end.
    TempDir modules;
    const std::string image = ReadText(kSleeper);
    WriteBytes(modules / "tenth.zqm", Cut(image, 0.1));
    WriteBytes(modules / "half.zqm", Cut(image, 0.5));
    WriteBytes(modules / "windows.dll", MinimalWindowsDll());
    // The tests can be built for either word size, and the expected text follows the size of a
    // pointer: a 64-bit build must turn down the i386 library and name the i386 build, a 32-bit
    // build the other way round.
    const std::vector<HostileCase> cases = {
        {"an image cut to a tenth", modules / "tenth.zqm", "tenth.zqm is damaged or cut short"},
        {"an image cut in half", modules / "half.zqm", "half.zqm is damaged or cut short"},
        {"a library of the other word size", ZQHOST_OTHER_WORD_SIZE_PATH,
         sizeof(void*) == 8 ? "it is an i386 Linux library, and this build loads x86-64 Linux libraries: load it "
                              "with the i386 build (build/i386/host/zqhost/zqhost)"
                            : "it is an x86-64 Linux library, and this build loads i386 Linux libraries: load it "
                              "with the x86-64 build (build/native/host/zqhost/zqhost)"},
        {"a Windows DLL", modules / "windows.dll",
         std::string("it is an i686 Windows DLL, and this build loads ") + (sizeof(void*) == 8 ? "x86-64" : "i386") +
             " Linux libraries: a Windows DLL needs the host application"},
        {"a junk main answer", ZQHOST_HOSTILE_JUNK_MAIN, "main answered 0x1000, where no module record can be read"},
        {"a null dispatcher", ZQHOST_HOSTILE_NULL_DISPATCHER,
         "the module record that makeModule answered has no dispatcher"},
        {"a text at a bad address", ZQHOST_HOSTILE_BAD_ABOUT,
         "its about text lies at an address that cannot be read (0x10)"},
        {"a pin text at a bad address", ZQHOST_HOSTILE_BAD_PIN_NAME,
         "pin 1's name lies at an address that cannot be read (0x10)"},
        {"a pin name of 1 MiB", ZQHOST_HOSTILE_LONG_NAME, "has no end within 4096 bytes"},
        {"a description that hangs", ZQHOST_HOSTILE_HANG,
         "it did not return from getModuleProperties within 0.5 s (stopped; --load-timeout gives it longer)"},
        {"too many pins", ZQHOST_HOSTILE_MANY_PINS, "it describes more than 4096 pins"},
        {"a bad Enum list", ZQHOST_HOSTILE_BAD_ENUM,
         "pin 0 (In)'s list of choices \"Off,On=65535\" does not parse: choice 2 (On) has the value 65535"},
        {"a bad pin variable", ZQHOST_HOSTILE_BAD_VARIABLE, "pin 0 (In)'s variable lies at an address the host cannot write"},
        {"a direction outside the list", ZQHOST_HOSTILE_BAD_DIRECTION,
         "pin 1 (Out) has direction 2, which is none of In (0), Out (1) and Setting (3)"},
        {"a data type outside the list", ZQHOST_HOSTILE_BAD_DATATYPE,
         "pin 1 (Out) has data type 42, outside the data types 0 to 8"},
        {"a crash in its trial run", ZQ_MODULE_PATH_BROKEN_OPEN, "in Open (trial run)"},
        {"exit(0) in a constructor", ZQHOST_HOSTILE_EXIT_AT_LOAD, "it ended the process in loading it (exit status 0)"},
        {"a folder", modules.path(), "it is a folder, not a module file"},
        {"a fifo", modules / "fifo.zqm", "it is a fifo, not a module file"},
    };
    // The list above holds just the path; the fifo has to exist before the loop starts, or that
    // case would test a missing file.
    ASSERT_EQ(mkfifo((modules / "fifo.zqm").c_str(), 0600), 0);
    for (const HostileCase& c : cases) {
        TempDir dir;
        // The half second is for the module that hangs, and its message quotes the figure. Without
        // it, info and render would each wait out a longer limit.
        const RunResult info = RunZqhost({"info", c.module, "--load-timeout", "0.5"});
        EXPECT_EQ(info.exit_code, 2) << c.what << ": " << info.err;
        ExpectOneErrorLine(info, "zqhost: error: cannot ", c.what);
        // The line's opening was checked just above; this looks for the reason, which differs from
        // case to case.
        EXPECT_THAT(info.err, HasSubstr(c.message)) << c.what;
        EXPECT_EQ(info.out, "") << c.what;
        const RunResult render = RunZqhost({"render", c.module, "-o", dir / "out.wav", "--load-timeout", "0.5"});
        EXPECT_EQ(render.exit_code, 2) << c.what << ": " << render.err;
        ExpectOneErrorLine(render, c.message, c.what);
        // Neither the output nor an unfinished file may be there, so the refusal leaves nothing
        // behind.
        EXPECT_TRUE(dir.Files().empty()) << c.what;
    }
}

TEST(ZqhostModules, the_image_that_was_checked_is_the_image_that_is_loaded_though_the_file_is_replaced_in_between) {
    TempDir dir;
    // While this module is being checked it moves one file over another, as told by two
    // environment variables. Started without them, it serves other tests as a plain module.
    WriteBytes(dir / "copier.zqm", ReadText(ZQHOST_HOSTILE_SWAP_AT_LOAD));
    // Its check moves this one, which ends the process as it loads, over it.
    WriteBytes(dir / "leaver.zqm", ReadText(ZQHOST_HOSTILE_EXIT_AT_LOAD));
    // All 800 values differ, from 0 to 0.799, so silence or the wrong signal cannot pass for a
    // copy of the input.
    std::vector<float> ramp(800);
    for (size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<float>(i) / 1000.0f;
    }
    WriteWav(dir / "in.wav", Mono(ramp));
    // The two variables are set for this one command and reach the processes it starts, so the
    // module finds them in its check.
    const RunResult run = zqtest::RunShell(
        "ZQ_TEST_SWAP_IN=" + zqtest::Quote(dir / "leaver.zqm") + " ZQ_TEST_SWAP_OVER=" +
        zqtest::Quote(dir / "copier.zqm") + " ZQHOST render " + zqtest::Quote(dir / "copier.zqm") + " " +
        zqtest::Quote(dir / "in.wav") + " -o " + zqtest::Quote(dir / "out.wav") + " --tail 0");
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // Without this, a swap that never took place would let the test pass and prove nothing.
    EXPECT_EQ(ReadText(dir / "copier.zqm"), ReadText(ZQHOST_HOSTILE_EXIT_AT_LOAD)) << "the file was not replaced";
    // If the path were opened again after the check, the module that exits on loading would run
    // instead. An exact copy of the ramp shows that the checked image did the work.
    EXPECT_EQ(ReadAudio(dir / "out.wav").samples, ramp);
}

TEST(ZqhostModules, validate_takes_a_bare_file_name_and_stops_at_one_line_when_the_module_cannot_load_at_all) {
    TempDir dir;
    WriteBytes(dir / "copier.zqm", ReadText(ZQHOST_HOSTILE_SWAP_AT_LOAD));
    // The system's loader searches its library folders for a name without a slash and does not
    // look in the current one, so a bare name needs care from the program. The cd is what makes
    // the name valid.
    const RunResult here = zqtest::RunShell("cd " + zqtest::Quote(dir.path()) +
                                            " && ZQHOST validate copier.zqm --only sample-rates --rates 44100");
    EXPECT_EQ(here.exit_code, 0) << here.out << here.err;
    EXPECT_THAT(here.out, HasSubstr("1 passed, 0 failed"));
    WriteText(dir / "text.zqm", "no module\n");
    const std::vector<HostileCase> cases = {
        {"not a module", dir / "text.zqm", "cannot load module: " + dir / "text.zqm" + " is no library"},
        {"exit(0) in a constructor", ZQHOST_HOSTILE_EXIT_AT_LOAD, "cannot load module: "},
        // One wait (the least a load gets, 5 s), not one per check.
        {"a description that hangs", ZQHOST_HOSTILE_HANG, "cannot load module: "},
        {"a folder", dir.path(), "cannot open module " + dir.path() + ": it is a folder"},
    };
    for (const HostileCase& c : cases) {
        const auto started = std::chrono::steady_clock::now();
        const RunResult run = RunZqhost({"validate", c.module, "--time-scale", "0.02"});
        EXPECT_EQ(run.exit_code, 2) << c.what << ": " << run.err;
        // No report has begun: the run stops before its first check, and the error line is all
        // there is.
        EXPECT_EQ(run.out, "") << c.what;
        ExpectOneErrorLine(run, c.message, c.what);
        // One wait of 5 s fits well within 20 s, while four or more, one for each check, would
        // not.
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 20.0) << c.what;
    }
}

// --- honest output -----------------------------------------------------------------------

TEST(ZqhostHonesty, a_truncated_input_is_rendered_with_a_warning_of_the_frames_read_against_those_announced) {
    TempDir dir;
    std::vector<float> ramps(8000);
    for (size_t i = 0; i < ramps.size(); ++i) {
        ramps[i] = static_cast<float>(i % 100) / 200.0f;  // so that FLAC has frames to cut
    }
    const Audio input = Mono(ramps);
    struct Case {
        const char* name;
        int format;
        double part;  // of the file kept
        bool warns;
    };
    const std::vector<Case> cases = {
        {"whole.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1.0, false},
        {"float.wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0.5, true},
        {"pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0.5, true},
        {"pcm16.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, 0.5, true},
        {"pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0.7, true},
        {"pcm16.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0.5, true},
        {"float.au", SF_FORMAT_AU | SF_FORMAT_FLOAT, 0.5, true},
        {"whole.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 1.0, false},
        {"whole.au", SF_FORMAT_AU | SF_FORMAT_PCM_16, 1.0, false},
        // Its length is an estimate that the decoder does not quite reach.
        {"whole.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 1.0, false},
    };
    for (const Case& c : cases) {
        // Started afresh for each case, because sf_open takes its settings from this struct and
        // may write to it.
        SF_INFO info{};
        info.samplerate = kRate;
        info.channels = 1;
        info.format = c.format;
        SNDFILE* file = sf_open((dir / "full").c_str(), SFM_WRITE, &info);
        // Only MP3 may be missing; any other container that cannot be opened fails the test.
        if (file == nullptr && (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
            continue;  // a libsndfile without MP3
        }
        ASSERT_NE(file, nullptr);
        sf_writef_float(file, input.samples.data(), input.frames());
        sf_close(file);
        // The header was written for all 8000 frames and lies at the front, so after the cut it
        // still announces 8000 while the data stops early. Each case gets its copy under its own
        // extension.
        WriteBytes(dir / c.name, Cut(ReadText(dir / "full"), c.part));
        const RunResult run = RunZqhost({"render", kTroublemaker, dir / c.name, "-o", dir / "out.wav"});
        // A short input is no failure: the render works with what it could read and exits 0.
        ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
        std::smatch match;
        // The two groups catch the frames read and the frames announced. The case's name is part
        // of the pattern, so a warning about another file does not count.
        const bool warned = std::regex_search(
            run.err, match, std::regex("warning: .*" + std::string(c.name) + " gave (\\d+) of the (\\d+) frames its "
                                       "header announces \\(cut short or damaged"));
        EXPECT_EQ(warned, c.warns) << c.name << ": " << run.err;
        if (warned) {
            EXPECT_EQ(match[2], "8000") << c.name;
            // The bounds are loose because header sizes and compression differ from format to
            // format. They still show that a good part of the audio was read and that not all of
            // it was.
            EXPECT_GE(std::stol(match[1]), 1000) << c.name;
            EXPECT_LT(std::stol(match[1]), 8000) << c.name;
        }
    }
}

TEST(ZqhostHonesty, non_finite_samples_are_counted_and_kept_out_of_peak_and_rms_or_refused_on_request) {
    TempDir dir;
    std::vector<float> samples(4000, 0.5f);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    for (int i = 0; i < 10; ++i) {
        // Frames 100, 107 and so on to 163: ten samples spread out with good ones between them.
        samples[static_cast<size_t>(100 + 7 * i)] = nan;
    }
    samples[2000] = inf;
    samples[2001] = -inf;
    WriteWav(dir / "in.wav", Mono(samples));
    const RunResult run = RunZqhost({"render", kTroublemaker, dir / "in.wav", "-o", dir / "out.wav"});
    ASSERT_EQ(run.exit_code, 0) << run.err;
    // The 3988 finite samples are all 0.5, so peak and RMS are both exactly 0.5, or -6.0 dB. A
    // single NaN in the sum would make the RMS NaN, and one infinity would make the peak infinite.
    EXPECT_THAT(run.out, HasSubstr("Out peak 0.5 (-6.0 dBFS) RMS 0.5 (-6.0 dBFS) over its finite samples (10 NaN, "
                                   "2 infinite)"));
    EXPECT_THAT(run.err, HasSubstr("zqhost: warning: Out: 12 of 4000 samples are not finite (10 NaN, 2 infinite); "
                                   "the peak and RMS are over the finite ones\n"));
    // A float file can hold a NaN, so the sample is passed on and not quietly replaced.
    EXPECT_TRUE(std::isnan(ReadAudio(dir / "out.wav").at(100)));

    const RunResult pcm =
        RunZqhost({"render", kTroublemaker, dir / "in.wav", "-o", dir / "out16.wav", "--format", "pcm16"});
    ASSERT_EQ(pcm.exit_code, 0) << pcm.err;
    EXPECT_THAT(pcm.err, HasSubstr("they are stored as 0"));
    // Integer samples have no code for NaN, so it has to become some number; 0 is silence.
    EXPECT_EQ(ReadAudio(dir / "out16.wav").at(100), 0.0f);

    const RunResult refused =
        RunZqhost({"render", kTroublemaker, dir / "in.wav", "-o", dir / "refused.wav", "--fail-on-nonfinite"});
    // With the option, what was a warning becomes a module's failure, hence status 2.
    EXPECT_EQ(refused.exit_code, 2);
    ExpectOneErrorLine(refused, "Out put out 10 NaN and 2 infinite samples (--fail-on-nonfinite); no output was written",
                       "--fail-on-nonfinite");
    EXPECT_FALSE(zqtest::Exists(dir / "refused.wav"));
    // The three are in.wav and the first two outputs; the refused render left no unfinished file
    // either.
    EXPECT_EQ(dir.Files().size(), 3u);
}

TEST(ZqhostHonesty, integer_outputs_report_their_peak_as_written_and_every_clipped_sample) {
    TempDir dir;
    std::vector<float> samples(4000, 0.25f);
    // 100 samples too high and 100 too low make the 200 clipped ones expected below. The negative
    // ones go further out, so the peak is 2 only if it is taken from absolute values.
    for (int i = 0; i < 100; ++i) {
        samples[static_cast<size_t>(10 + i)] = 1.5f;
        samples[static_cast<size_t>(1000 + i)] = -2.0f;
    }
    samples[3000] = 1.0f;   // full scale: not clipped
    samples[3001] = -1.0f;
    WriteWav(dir / "in.wav", Mono(samples));
    struct Case {
        const char* name;
        const char* format;
        // The level in the file as written: 2 (+6.0 dB) where float keeps the samples as they are,
        // 1 (0 dB) where integers had to be clipped.
        const char* peak;
        long clipped;
    };
    const std::vector<Case> cases = {
        {"out.wav", "float", "peak 2 (+6.0 dBFS)", 0},
        {"out16.wav", "pcm16", "peak 1 (+0.0 dBFS)", 200},
        {"out24.flac", "pcm24", "peak 1 (+0.0 dBFS)", 200},
    };
    for (const Case& c : cases) {
        const RunResult run = RunZqhost({"render", kTroublemaker, dir / "in.wav", "-o", dir / c.name, "--format", c.format});
        ASSERT_EQ(run.exit_code, 0) << c.name << ": " << run.err;
        EXPECT_THAT(run.out, HasSubstr("Out " + std::string(c.peak))) << c.name << ": " << run.out;
        const Audio out = ReadAudio(dir / c.name);
        // Float has room beyond full scale, so there is nothing to clip or to warn of, and 1.5
        // comes back exactly.
        if (c.clipped == 0) {
            EXPECT_THAT(run.out, ::testing::Not(HasSubstr("clipped"))) << c.name;
            EXPECT_EQ(run.err, "") << c.name;
            EXPECT_EQ(out.at(10), 1.5f);
            continue;
        }
        EXPECT_THAT(run.out, HasSubstr(std::to_string(c.clipped) + " clipped")) << c.name;
        // The summary gives the peak after clipping, so the warning is where the user learns how
        // far the signal went over: by 6 dB.
        EXPECT_THAT(run.err, HasSubstr("zqhost: warning: Out: " + std::to_string(c.clipped) +
                                       " samples beyond full scale were clipped to fit " + c.format +
                                       " (the peak before clipping is 2 (+6.0 dBFS);"))
            << c.name;
        // The lowest integer code is exactly -1, so -2 clips to -1 without a remainder.
        EXPECT_EQ(out.at(1000), -1.0f) << c.name;
        // The highest 16-bit code is 32767 of 32768, or 0.99997, so the positive side comes close
        // to 1 without reaching it.
        EXPECT_GT(out.at(10), 0.9999f) << c.name;
        EXPECT_EQ(out.at(3001), -1.0f) << c.name;
    }
}

}  // namespace
