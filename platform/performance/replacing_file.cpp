#include "replacing_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pthread.h>
#include <sys/sysmacros.h>
#include <sys/stat.h>
#include <unistd.h>

#include <Foundation/NSLogText.h>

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
    return target == "-" ? std::string("standard output") : NSLogQuoted(target, kLogPathBytes);
}

bool ReplacingFile::resolve(const std::string& target, Destination& d, std::string& error)
{
    d = Destination{};
    const auto failed = [&](const std::string& why) {
        error = "cannot write " + describe(target) + ": " + why;
        return false;
    };
    const auto take = [&d](const struct stat& info) {
        d.exists = true;
        d.device = info.st_dev;
        d.inode = info.st_ino;
        d.nullDevice = S_ISCHR(info.st_mode) && info.st_rdev == makedev(1, 3);
    };
    struct stat info {};
    if (target == "-") {
        if (fstat(STDOUT_FILENO, &info) != 0) return failed(std::strerror(errno));
        d.straight = true;
        d.standardOutput = true;
        take(info);
        return true;
    }
    // What the kernel reaches, links followed (also those of /proc, such as /dev/stdout,
    // which name no path): a device or a FIFO is written as it is.
    if (stat(target.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return failed("it is a folder");
        if (!S_ISREG(info.st_mode)) {
            d.straight = true;
            d.path = target;
            take(info);
            return true;
        }
    }
    // A file that is there or is to come: the link chain's last name, in its folder.
    std::string file;
    if (!followLinks(target, file, error)) return failed(error);
    const auto slash = file.find_last_of('/');
    d.name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (d.name.empty()) return failed("it is a folder");
    const std::string folder = folderOf(file).empty() ? "." : folderOf(file);
    struct stat folderInfo {};
    if (stat(folder.c_str(), &folderInfo) != 0) return failed(std::strerror(errno));
    if (!S_ISDIR(folderInfo.st_mode)) return failed(std::strerror(ENOTDIR));
    d.folderDevice = folderInfo.st_dev;
    d.folderInode = folderInfo.st_ino;
    d.path = file;
    if (stat(file.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return failed("it is a folder");
        take(info);
    }
    return true;
}

bool ReplacingFile::sameTarget(const Destination& a, const Destination& b)
{
    const bool sameObject = a.exists && b.exists && a.device == b.device && a.inode == b.inode;
    // Two names of the null device lose nothing; but a name of what standard output is now
    // names the log once the sound has taken standard output over.
    if (a.straight && b.straight) return sameObject && (!a.nullDevice || a.standardOutput || b.standardOutput);
    if (!a.straight && !b.straight)
        return sameObject || (a.folderDevice == b.folderDevice && a.folderInode == b.folderInode && a.name == b.name);
    // One goes into the very file whose name the other takes over.
    return sameObject;
}

bool ReplacingFile::check(const std::string& target, std::string& error)
{
    Destination d;
    if (!resolve(target, d, error)) return false;
    if (target == "-") return true;
    const std::string folder = folderOf(d.path).empty() ? "." : folderOf(d.path);
    const std::string& where = d.straight ? d.path : folder;
    if (access(where.c_str(), d.straight ? W_OK : W_OK | X_OK) != 0) {
        error = "cannot write " + describe(target) + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReplacingFile::create(const std::string& target, std::string& error,
                           const std::function<void(const std::string&)>& registerTemporary)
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
    Destination d;
    if (!resolve(target, d, error)) return false;
    if (d.straight) {
        // A device or a FIFO: renaming over it would put a file in its place.
        m_fd = open(d.path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0) return failed(std::strerror(errno));
        return true;
    }
    const std::string& file = d.path;
    // Hidden, in the same folder, so that the rename is atomic and never crosses file systems.
    std::string pattern = folderOf(file) + "." + d.name + ".XXXXXX";
    std::vector<char> path(pattern.begin(), pattern.end());
    path.push_back('\0');
    int fd = -1;
    int createErrno = 0;
    {
        // The file and the knowledge of it come into being together.
        sigset_t all, old;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &old);
        fd = mkostemp(path.data(), O_CLOEXEC);
        createErrno = errno;
        if (fd >= 0 && registerTemporary) registerTemporary(path.data());
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    if (fd < 0) return failed(std::strerror(createErrno));
    m_fd = fd;
    m_temporary = path.data();
    m_replaced = file;
    // mkstemp makes the file private; the finished file gets the usual mode.
    const mode_t mask = umask(0);
    umask(mask);
    if (fchmod(fd, 0666 & ~mask) != 0) {
        const int e = errno;
        discard();
        return failed(std::strerror(e));
    }
    return true;
}

bool ReplacingFile::write(const void* data, std::size_t size, std::string& error)
{
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t n = ::write(m_fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot write " + describe() + ": " + std::strerror(errno);
            return false;
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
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
