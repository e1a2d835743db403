// A render's output file. It is written to a temporary file (named
// "<output>.unfinished-zqhost-render-XXXXXX" beside it, so that one left by
// SIGKILL says what it is) and moved into place only by Commit: a render that
// fails or is ended by a signal leaves no output, and an existing file is
// left as it was. A file that replaces another is flushed to disk first and
// keeps the other's mode. "-" (standard output) gets the finished file
// copied to it; while the render runs, anything else printed to standard
// output goes to stderr.
//
// Files stay whole: a .wav output that would pass 4 GiB is written as RF64,
// and the other formats with 32-bit sizes (AIFF, AU) are refused before the
// render starts. Integer formats (pcm16, pcm24, FLAC) are converted here,
// each sample rounded to the nearest step and clipped to full scale, and the
// clipped samples are counted; a non-finite sample is stored as 0. No time
// stamp is written (libsndfile's PEAK chunk is left out), so identical
// renders give identical files.
#ifndef ZQ_HOST_ZQHOST_FILE_SINK_H
#define ZQ_HOST_ZQHOST_FILE_SINK_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <sndfile.h>

#include "output_sink.h"
#include "output_target.h"
#include "unfinished_file.h"

namespace zqhost {

// The most audio data a container with 32-bit sizes takes, its header's
// room included: 4 GiB less a page.
const int64_t kMax32BitAudioBytes = 0xFFFFFFFFll - 4096;

class FileSink : public OutputSink {
public:
    // `format` as OutputFormat (audio_file.h) gives it.
    FileSink(const OutputTarget& target, int format);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void Begin(const SinkLayout& layout) override;
    void Write(const float* interleaved, int64_t frames) override;
    // Closes the temporary file, complete.
    void End() override;
    std::vector<ChannelWritten> Written() const override { return m_written; }
    bool Converts() const override;

    // Moves the finished file into place. Throws a ToolError (kExitOutput).
    void Commit();
    // The container actually written (RF64 for a large .wav), libsndfile's code.
    int format() const { return m_format; }

private:
    [[noreturn]] void Fail(const std::string& why) const;
    // Opens m_fd: the temporary file beside the output, or for standard
    // output one of no name, standard output kept aside meanwhile.
    void OpenTarget();
    void Discard();

    OutputTarget m_target;
    int m_format;
    int m_channels = 0;
    std::unique_ptr<UnfinishedFile> m_unfinished;  // null for standard output (its file has no name)
    int m_fd = -1;
    int m_stdout = -1;        // the real standard output, while the render runs
    SNDFILE* m_file = nullptr;
    bool m_committed = false;
    std::vector<ChannelWritten> m_written;
    std::vector<int32_t> m_converted;
};

}  // namespace zqhost

#endif
