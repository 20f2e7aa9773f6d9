// Running the programs as a user would, and reading what they wrote.
#pragma once

#include <string>
#include <vector>

namespace e2e {

struct RunResult {
    int status = -1;  // exit status, or 128 + signal
    std::string out;  // standard output
    std::string err;  // standard error
};

// Runs TONKEL_BINARY_DIR/program with `args` (and `env`, NAME=VALUE entries, added to the
// environment), waits for it and returns what it said.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::vector<std::string>& env = {});

// A fresh folder, removed with everything in it at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return m_path + "/" + name; }
    std::string write(const std::string& name, const std::string& text) const;  // returns its path
    std::vector<std::string> names() const;  // sorted
private:
    std::string m_path;
};

struct Wav {
    int channels = 0;
    int sampleRate = 0;
    int format = 0;             // libsndfile's SF_FORMAT_*
    std::vector<float> samples;  // interleaved
    long frames() const { return channels ? static_cast<long>(samples.size()) / channels : 0; }
};

// False when the file cannot be read as a sound file.
bool readWav(const std::string& path, Wav& wav);
// A 16-bit PCM WAV at 44100 Hz: every sample k reads back as exactly k / 32768, in float and
// in 8.24.
void writePcm16(const std::string& path, int channels, const std::vector<short>& interleaved);
std::string readBytes(const std::string& path);
bool exists(const std::string& path);

}  // namespace e2e
