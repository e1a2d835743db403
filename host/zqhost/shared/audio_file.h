// Audio files through libsndfile: the input read block by block (a file, or
// standard input), and the choice of an output's container and samples.
// Writing an output is file_sink.h.
#ifndef ZQ_HOST_ZQHOST_AUDIO_FILE_H
#define ZQ_HOST_ZQHOST_AUDIO_FILE_H

#include <cstdint>
#include <string>

#include <sndfile.h>

namespace zqhost {

class InputFile {
public:
    // Opens any file libsndfile reads; "-" reads standard input (a pipe is
    // first kept in an unnamed temporary file, as the length in the header
    // of a piped WAV means nothing). Throws a ToolError.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int channels() const { return m_info.channels; }
    int sample_rate() const { return m_info.samplerate; }
    // The frames a render plays: libsndfile's count (for a WAV or AIFF file
    // cut short, what the file still holds).
    int64_t frames() const { return m_info.frames; }
    // The frames the file's header announces (WAV, RF64, AIFF, W64, AU), else
    // frames().
    int64_t announced_frames() const { return m_announced; }
    // "standard input" or the path, for messages.
    const std::string& name() const { return m_name; }
    // libsndfile's format code of the file (container and samples).
    int format() const { return m_info.format; }

    // Reads up to `frames` interleaved frames; answers the frames read
    // (0 at the end, and after a part the decoder cannot read). Throws a
    // ToolError when the system fails to read.
    int64_t Read(float* interleaved, int64_t frames);

    // After a render that wanted `wanted` frames of it: a warning when it
    // reached the end of what the file holds and that is less than the file
    // announces, with the frames read against the frames announced.
    std::string ShortfallWarning(int64_t wanted) const;

private:
    std::string m_name;
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
    int64_t m_announced = 0;
    int64_t m_read = 0;
    bool m_ended = false;  // a read came back short
    bool m_estimated = false;  // libsndfile's frame count is an estimate
    std::string m_damage;  // why the decoder stopped early, if it said
};

// The container an output name asks for by its extension (.wav, .rf64,
// .aif/.aiff, .flac, .caf, .w64, .au), libsndfile's code; "-" (standard
// output) is a WAV. Any other name is refused (ToolError) with the list.
int OutputContainer(const std::string& path);

// The output's libsndfile format: `container` with `sample_format`
// ("float" for 32-bit float, "pcm16", "pcm24"); an empty `sample_format`
// follows the input's samples (`input_format`, libsndfile's; 0 for the
// built-in signal: float), and FLAC, which holds no float, gets pcm24 then.
// `resolved` gets the sample format's name. Throws a ToolError.
int OutputFormat(int container, const std::string& sample_format, int input_format, std::string* resolved);

// The sample format an output follows an input of libsndfile format
// `input_format` with: "pcm16" for 16 bits and less, "pcm24" for 24-bit,
// "float" for every other (32-bit, float, double, compressed).
std::string FollowedSampleFormat(int input_format);

// Bytes of one sample in `format` (libsndfile's), 0 for a compressed one.
int BytesPerSample(int format);

}  // namespace zqhost

#endif
