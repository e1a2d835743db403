// Audio files through libsndfile: the input read block by block, the output
// written to a temporary file beside its destination and renamed into place
// only by Commit, so a render that fails leaves no output file.
#ifndef ZQ_HOST_ZQHOST_AUDIO_FILE_H
#define ZQ_HOST_ZQHOST_AUDIO_FILE_H

#include <cstdint>
#include <string>

#include <sndfile.h>

namespace zqhost {

class InputFile {
public:
    // Opens any file libsndfile reads; throws a ToolError.
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    int channels() const { return m_info.channels; }
    int sample_rate() const { return m_info.samplerate; }
    int64_t frames() const { return m_info.frames; }
    const std::string& path() const { return m_path; }

    // Reads up to `frames` interleaved frames; answers the frames read
    // (0 at the end). Throws a ToolError on a read error.
    int64_t Read(float* interleaved, int64_t frames);

private:
    std::string m_path;
    SF_INFO m_info{};
    SNDFILE* m_file = nullptr;
};

// Output sample formats: "float" (32-bit float), "pcm16", "pcm24".
// The container follows the output name's extension (.wav, .aif/.aiff,
// .flac, .caf, .w64, .au); any other name gets WAV.
int OutputFormat(const std::string& path, const std::string& sample_format);

class OutputFile {
public:
    // Creates the temporary file; throws a ToolError (the destination is
    // not touched).
    OutputFile(const std::string& path, int sample_rate, int channels, int format);
    // Removes the temporary file unless Commit succeeded.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    void Write(const float* interleaved, int64_t frames);
    // Closes the file and renames it to its destination.
    void Commit();

private:
    void Discard();
    std::string m_path;
    std::string m_temp_path;
    SNDFILE* m_file = nullptr;
    bool m_committed = false;
};

}  // namespace zqhost

#endif
