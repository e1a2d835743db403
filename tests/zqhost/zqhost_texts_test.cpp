// What zqhost says, in words a user can trust: texts from outside shown,
// never acted on, by the terminal; summaries and messages that say what
// happened.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sndfile.h>

#include "zqhost_run.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using zqtest::Audio;
using zqtest::ExpectOneErrorLine;
using zqtest::ReadAudio;
using zqtest::ReadText;
using zqtest::RunResult;
using zqtest::RunZqhost;
using zqtest::TempDir;
using zqtest::WriteText;
using zqtest::WriteWav;

const char* const kTroublemaker = ZQ_MODULE_PATH_ZQHOST_TROUBLEMAKER;
const int kRate = 8000;

// One channel, so a vector's size is also its frame count: 800 samples are 800 frames, or 0.1 s at
// kRate.
Audio Mono(const std::vector<float>& samples) { return zqtest::Mono(kRate, samples); }

// Newline is let through because reports run over several lines, so a newline left raw inside a
// name has to be caught by the substring checks instead. Bytes from 0x80 up pass as well.
bool HasControl(const std::string& text) {
    for (const char c : text) {
        // Without the cast, a platform with signed char would see bytes from 0x80 up as negative,
        // below 0x20, and flag ordinary UTF-8 text.
        if ((static_cast<unsigned char>(c) < 0x20 && c != '\n') || c == 0x7F) {
            return true;
        }
    }
    return false;
}

TEST(ZqhostTexts, control_characters_in_file_names_and_module_texts_are_shown_escaped_on_the_terminal) {
    TempDir dir;
    // Holds an escape sequence, a carriage return and a newline, all legal in a POSIX file name.
    // The same stem names the module, its data file and the output, so each path printed carries
    // them.
    const std::string odd = "clear\x1b[2J\rline\nfeed";
    WriteText(dir / (odd + ".zqm"), ReadText(ZQHOST_HOSTILE_CONTROL_TEXTS));
    const RunResult info = RunZqhost({"info", dir / (odd + ".zqm")});
    ASSERT_EQ(info.exit_code, 0) << info.err;
    EXPECT_FALSE(HasControl(info.out)) << info.out;
    EXPECT_THAT(info.out, HasSubstr("clear\\x1b[2J\\rline\\nfeed.zqm"));
    // In a running text the newline stays a line break, with the next line indented by 11 columns
    // to stay under the first. In the file name above it is escaped.
    EXPECT_THAT(info.out, HasSubstr("About      Line one\n           clears \\x1b[2J the screen\\r and returns\n"));
    EXPECT_THAT(info.out, HasSubstr("Out\\x1b[31m\\nred"));
    // The module's data file is text from outside too.
    WriteText(dir / (odd + ".json"),
              R"({"about": "Does \u001b[2J this\rand that", "pins": {"In": {"meaning": "In\u001b]0;title\u0007put\nhere",
                   "units": [{"unit": "d\u001bB", "name": "deci\rbels", "scale": 2}]}},
                  "presets": [{"name": "Red\u001b[31m", "comment": "A \u009b comment", "set": {"In": "0"}}]})");
    const RunResult described = RunZqhost({"info", dir / (odd + ".zqm")});
    ASSERT_EQ(described.exit_code, 0) << described.err;
    EXPECT_FALSE(HasControl(described.out)) << described.out;
    EXPECT_THAT(described.out, HasSubstr("Does \\x1b[2J this\\rand that"));
    EXPECT_THAT(described.out, HasSubstr("In\\x1b]0;title\\x07put\\nhere"));
    EXPECT_THAT(described.out, HasSubstr("Red\\x1b[31m"));
    // U+009B is a C1 control, two bytes in UTF-8, which HasControl does not flag. It is shown as
    // one escape for the code point, not one for each byte.
    EXPECT_THAT(described.out, HasSubstr("A \\x9b comment"));
    // JSON escapes them itself, and keeps the texts as they are.
    const RunResult json = RunZqhost({"info", dir / (odd + ".zqm"), "--json"});
    // This is the module's own about text, although the data file beside it gives another.
    EXPECT_THAT(json.out, HasSubstr("\"about\": \"Line one\\nclears \\u001b[2J the screen\\r and returns\""));

    const RunResult render = RunZqhost({"render", dir / (odd + ".zqm"), "-o", dir / (odd + ".wav"), "--seconds", "0.1"});
    ASSERT_EQ(render.exit_code, 0) << render.err;
    EXPECT_FALSE(HasControl(render.out)) << render.out;
    // With no input file the rate is not kRate: 0.1 s giving 4410 frames means 44100 Hz.
    EXPECT_THAT(render.out, HasSubstr("line\\nfeed.wav: 4410 frames"));
    // This input is never written, so its odd name has to come back through the error line on
    // stderr.
    const RunResult missing = RunZqhost({"render", kTroublemaker, dir / (odd + "-missing.wav"), "-o", dir / "x.wav"});
    EXPECT_EQ(missing.exit_code, 1);
    ExpectOneErrorLine(missing, "line\\nfeed-missing.wav", "a missing input");
    EXPECT_FALSE(HasControl(missing.err)) << missing.err;
}

TEST(ZqhostTexts, each_message_says_what_happened) {
    TempDir dir;
    std::vector<float> nan(800, std::numeric_limits<float>::quiet_NaN());
    WriteWav(dir / "nan.wav", Mono(nan));
    std::vector<float> half(800, 0.5f);
    WriteWav(dir / "half.wav", Mono(half));
    // Long enough to reach the troublemaker's fault at frame 1000.
    std::vector<float> long_half(4000, 0.5f);
    WriteWav(dir / "long.wav", Mono(long_half));
    struct Case {
        const char* what;
        std::vector<std::string> args;
        int exit_code;
        const char* says;  // on stdout for a success, else the error line
    };
    // The last case leaves the batch folder that the checks after the loop read. In the RMS case
    // +60 dB is a factor of 1000, so 0.5 lands far over full scale and all 800 samples clip; the
    // 16-bit maximum, 32767/32768, prints as 1 and -0.0 dBFS. In the crash case half.wav ends at
    // frame 800, short of the fault at 1000, while long.wav reaches it; the frame reported, 1024,
    // is 16 blocks of 64, the first block boundary past 1000.
    const std::vector<Case> cases = {
        {"no length at all", {"render", kTroublemaker, "-o", dir / "out.wav", "--seconds", "0", "--tail", "0"}, 1,
         "nothing to render: --seconds 0 and --tail 0 make a render of no frames"},
        {"validate's number options", {"validate", kTroublemaker, "--strictness", "0"}, 1,
         "--strictness: 0 must be at least 1"},
        {"validate's time scale", {"validate", kTroublemaker, "--time-scale", "0"}, 1,
         "--time-scale: 0 must be more than 0"},
        {"an output of NaN under --normalize", {"render", kTroublemaker, dir / "nan.wav", "-o", dir / "out.wav",
                                                "--normalize", "-1"}, 0,
         "not normalised: the output has no finite sample"},
        {"RMS and peak both as written", {"render", kTroublemaker, dir / "half.wav", "-o", dir / "out.wav", "--gain",
                                          "+60", "--format", "pcm16"}, 0,
         "Out peak 1 (-0.0 dBFS) RMS 1 (-0.0 dBFS), 800 clipped"},
        {"a crash in a batch names its input and what was kept",
         {"render", kTroublemaker, dir / "half.wav", dir / "long.wav", "-O", dir / "batch", "--set", "Crash=SIGSEGV",
          "--block", "64", "--tail", "0"},
         2,
         "long.wav: the module zqhost_troublemaker.zqm crashed (SIGSEGV) in process at frame 1024; its output was "
         "not written, the 1 before it is kept"},
    };
    for (const Case& c : cases) {
        const RunResult run = RunZqhost(c.args);
        EXPECT_EQ(run.exit_code, c.exit_code) << c.what << ": " << run.err;
        if (c.exit_code == 0) {
            EXPECT_THAT(run.out, HasSubstr(c.says)) << c.what;
        } else {
            ExpectOneErrorLine(run, c.says, c.what);
        }
    }
    // The finished output survives the crash of the next one, and the crashed render leaves no
    // partial file under its final name.
    EXPECT_EQ(ReadAudio(dir / "batch/half.wav").frames(), 800);
    EXPECT_FALSE(zqtest::Exists(dir / "batch/long.wav"));
}

// A library stripped of its section headers, as the loader takes it.
TEST(ZqhostTexts, a_loadable_library_without_section_headers_is_taken) {
    TempDir dir;
    std::string image = ReadText(ZQHOST_HOSTILE_SWAP_AT_LOAD);
    // Byte 4 of an ELF file is its class, 2 for 64-bit. The header fields cleared below sit at
    // different offsets in the two classes, and e_shoff is 8 bytes wide in one and 4 in the other.
    const bool is64 = image[4] == 2;
    // e_shoff, e_shnum and e_shstrndx to 0.
    std::memset(&image[is64 ? 0x28 : 0x20], 0, is64 ? 8 : 4);
    // e_shnum and e_shstrndx are neighbouring 2-byte fields, so one 4-byte write clears both. The
    // program headers, which the loader maps from, stay untouched.
    std::memset(&image[is64 ? 0x3C : 0x30], 0, 4);
    WriteText(dir / "stripped.zqm", image);
    const RunResult info = RunZqhost({"info", dir / "stripped.zqm"});
    EXPECT_EQ(info.exit_code, 0) << info.err;
    EXPECT_THAT(info.out, HasSubstr("Name       Hostile"));
}

}  // namespace
