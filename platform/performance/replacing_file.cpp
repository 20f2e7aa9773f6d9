#include "replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

ReplacingFile::~ReplacingFile() { discard(); }

bool ReplacingFile::create(const std::string& target, std::string& error)
{
    discard();
    const auto slash = target.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
    struct stat info {};
    if (name.empty() || (stat(target.c_str(), &info) == 0 && S_ISDIR(info.st_mode))) {
        error = "cannot write '" + target + "': it is a folder";
        return false;
    }
    // Hidden, in the same folder, so that the rename is atomic and never crosses file systems.
    std::string pattern = folder + "." + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkstemp(path.data());
    if (fd < 0) {
        error = "cannot write '" + target + "': " + std::strerror(errno);
        return false;
    }
    // mkstemp makes the file private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0 || close(fd) != 0) {
        error = "cannot write '" + target + "': " + std::strerror(errno);
        unlink(path.data());
        return false;
    }
    m_target = target;
    m_temporary = path.data();
    return true;
}

bool ReplacingFile::commit(std::string& error)
{
    if (m_temporary.empty()) {
        error = "cannot write '" + m_target + "': nothing was written";
        return false;
    }
    if (std::rename(m_temporary.c_str(), m_target.c_str()) != 0) {
        error = "cannot write '" + m_target + "': " + std::strerror(errno);
        discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void ReplacingFile::discard()
{
    if (m_temporary.empty()) return;
    unlink(m_temporary.c_str());
    m_temporary.clear();
}
