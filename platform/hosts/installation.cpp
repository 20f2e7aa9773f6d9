#include "installation.h"

#include <filesystem>
#include <system_error>

namespace installation {

namespace fs = std::filesystem;

std::optional<std::string> examplesFolder()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    // The install's own layout, relative, so that an install under any prefix finds its files.
    const fs::path folder = (self.parent_path() / TONKEL_DOCDIR_FROM_BINDIR / "examples").lexically_normal();
    if (!fs::is_directory(folder, ec)) return std::nullopt;
    return folder.string();
}

std::optional<std::string> installedExample(const std::string& name)
{
    std::error_code ec;
    if (name.empty() || name == "-" || fs::path(name).is_absolute() || fs::exists(name, ec)) return std::nullopt;
    const auto folder = examplesFolder();
    if (!folder) return std::nullopt;
    fs::path relative(name);
    if (auto first = relative.begin(); first != relative.end() && *first == "examples")
        relative = relative.lexically_relative("examples");
    const fs::path candidate = fs::path(*folder) / relative;
    // Only the examples themselves: a name that climbs out of the folder is no example.
    if (relative.empty() || *relative.begin() == ".." || !fs::is_regular_file(candidate, ec)) return std::nullopt;
    return candidate.string();
}

std::string noDeviceAdvice()
{
    if (examplesFolder())
        return "for sound, start a JACK server (package jackd2: jackd -d alsa) or PipeWire with its JACK "
               "(package pipewire-jack: pw-jack tonkel)";
    return "for sound, start a JACK or PipeWire server (tools/jack-dummy.sh starts a silent one)";
}

}  // namespace installation
