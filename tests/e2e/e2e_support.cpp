#include "e2e_support.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

}  // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args, const std::vector<std::string>& env)
{
    TempDir io;
    const std::string outPath = io.path("stdout"), errPath = io.path("stderr");
    const std::string exe = std::string(TONKEL_BINARY_DIR) + "/" + program;
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
        if (!std::freopen(outPath.c_str(), "w", stdout) || !std::freopen(errPath.c_str(), "w", stderr))
            _exit(127);
        for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
        execv(exe.c_str(), argv.data());
        _exit(127);
    }
    int wstatus = 0;
    while (waitpid(pid, &wstatus, 0) < 0) {
    }
    RunResult r;
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    r.out = slurp(outPath);
    r.err = slurp(errPath);
    return r;
}

TempDir::TempDir()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tonkel-e2e-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    m_path = pattern;
}

TempDir::~TempDir()
{
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

std::string TempDir::write(const std::string& name, const std::string& text) const
{
    const std::string p = path(name);
    std::ofstream(p, std::ios::binary) << text;
    return p;
}

std::vector<std::string> TempDir::names() const
{
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(m_path))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

bool readWav(const std::string& path, Wav& wav)
{
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (!file) return false;
    wav.channels = info.channels;
    wav.sampleRate = info.samplerate;
    wav.format = info.format;
    wav.samples.assign(static_cast<std::size_t>(info.frames) * info.channels, 0.0f);
    const sf_count_t got = sf_readf_float(file, wav.samples.data(), info.frames);
    sf_close(file);
    return got == info.frames;
}

void writePcm16(const std::string& path, int channels, const std::vector<short>& interleaved)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (!file) throw std::runtime_error("cannot write " + path);
    sf_writef_short(file, interleaved.data(), static_cast<sf_count_t>(interleaved.size() / channels));
    sf_close(file);
}

std::string readBytes(const std::string& path) { return slurp(path); }

bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace e2e
