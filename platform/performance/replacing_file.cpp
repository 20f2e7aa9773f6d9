#include "replacing_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;  // as the kernel allows when it follows links itself

std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The path a chain of symbolic links ends at (which need not exist); false on a loop or an
// unreadable link.
bool followLinks(const std::string& path, std::string& resolved, std::string& error)
{
    resolved = path;
    for (int hops = 0; hops <= kMaxLinks; ++hops) {
        struct stat info {};
        if (lstat(resolved.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) return true;
        std::vector<char> buffer(static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 255) + 1);
        const ssize_t n = readlink(resolved.c_str(), buffer.data(), buffer.size());
        if (n < 0 || static_cast<std::size_t>(n) >= buffer.size()) {
            error = n < 0 ? std::strerror(errno) : "the link changed while it was read";
            return false;
        }
        const std::string next(buffer.data(), static_cast<std::size_t>(n));
        resolved = next.empty() || next[0] == '/' ? next : folderOf(resolved) + next;
    }
    error = std::strerror(ELOOP);
    return false;
}

}  // namespace

ReplacingFile::~ReplacingFile() { discard(); }

std::string ReplacingFile::describe(const std::string& target)
{
    return target == "-" ? std::string("standard output") : "'" + target + "'";
}

bool ReplacingFile::create(const std::string& target, std::string& error)
{
    discard();
    m_target = target;
    const auto failed = [&](const std::string& why) {
        error = "cannot write " + describe() + ": " + why;
        return false;
    };
    if (target == "-") {
        // Its own descriptor, so that the caller may point standard output elsewhere.
        m_fd = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
        if (m_fd < 0) return failed(std::strerror(errno));
        return true;
    }
    std::string file;
    if (!followLinks(target, file, error)) return failed(error);
    const auto slash = file.find_last_of('/');
    const std::string name = slash == std::string::npos ? file : file.substr(slash + 1);
    struct stat info {};
    const bool exists = stat(file.c_str(), &info) == 0;
    if (name.empty() || (exists && S_ISDIR(info.st_mode))) return failed("it is a folder");
    if (exists && !S_ISREG(info.st_mode)) {
        // A device or a FIFO: renaming over it would put a file in its place.
        m_fd = open(file.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) return failed(std::strerror(errno));
        return true;
    }
    // Hidden, in the same folder, so that the rename is atomic and never crosses file systems.
    std::string pattern = folderOf(file) + "." + name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    const int fd = mkostemp(path.data(), O_CLOEXEC);
    if (fd < 0) return failed(std::strerror(errno));
    // mkstemp makes the file private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        const int e = errno;
        close(fd);
        unlink(path.data());
        return failed(std::strerror(e));
    }
    m_fd = fd;
    m_temporary = path.data();
    m_replaced = file;
    return true;
}

bool ReplacingFile::commit(std::string& error)
{
    if (m_fd < 0) {
        error = "cannot write " + describe() + ": nothing was written";
        return false;
    }
    const int closed = close(m_fd);
    const int closeErrno = errno;
    m_fd = -1;
    if (closed != 0) {
        error = "cannot write " + describe() + ": " + std::strerror(closeErrno);
        discard();
        return false;
    }
    if (m_temporary.empty()) return true;
    if (std::rename(m_temporary.c_str(), m_replaced.c_str()) != 0) {
        error = "cannot write " + describe() + ": " + std::strerror(errno);
        discard();
        return false;
    }
    m_temporary.clear();
    return true;
}

void ReplacingFile::discard()
{
    if (m_fd >= 0) close(m_fd);
    m_fd = -1;
    if (m_temporary.empty()) return;
    unlink(m_temporary.c_str());
    m_temporary.clear();
}
