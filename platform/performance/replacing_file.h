// An output file that appears whole or not at all: written under a temporary name beside the
// file and renamed over it at the end, so a failed run never leaves a partial file and an
// existing file is only ever replaced by a complete one. A symbolic link is followed: the
// file it points to is replaced and the link stays. What is not a regular file (a character
// device such as /dev/null, a FIFO) cannot be replaced and is written straight, as is
// standard output, named "-". Main thread; not callback-safe.
#pragma once

#include <functional>
#include <string>

#include <sys/types.h>

class ReplacingFile {
public:
    // What a target will be once written: the object written straight (standard output, a
    // device, a FIFO), or the name in a folder that the finished file will take (and the file
    // there now, if any), its links followed.
    struct Destination {
        bool straight = false;
        bool exists = false;  // something is there now: device and inode below
        dev_t device = 0;
        ino_t inode = 0;
        bool nullDevice = false;  // what is written there is lost anyway
        bool standardOutput = false;  // "-"
        std::string path;         // what to open (straight) or to rename over (else)
        dev_t folderDevice = 0;   // where the finished file goes (not straight)
        ino_t folderInode = 0;
        std::string name;
    };
    // Where `target` leads; false with `error` ("cannot write 'T': ...") when nothing can
    // be written there: a folder, a missing folder, a loop of links.
    static bool resolve(const std::string& target, Destination& destination, std::string& error);
    // True when writing both would leave one of them spoilt: one file takes both names, or
    // one is written into the file the other replaces.
    static bool sameTarget(const Destination& a, const Destination& b);
    // What resolve checks, and that the folder (or the special file) may be written, without
    // creating anything: a target to write later is refused before the work that fills it.
    static bool check(const std::string& target, std::string& error);

    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // removes the temporary file unless committed

    // Opens what `target` names for writing: a temporary file beside the file it names, or
    // the special file or standard output itself (opening a FIFO waits for its reader). False
    // with `error` set when it cannot be written. `registerTemporary`, if set, is called with
    // the temporary file's path with every signal held, as the file comes to exist, so that a
    // handler that removes it never misses it.
    bool create(const std::string& target, std::string& error,
                const std::function<void(const std::string&)>& registerTemporary = {});
    // Where to write, open until commit or discard; -1 before create.
    int fd() const { return m_fd; }
    // Writes all of `data` to fd(), again after an interrupted write; false with `error` set
    // ("cannot write TARGET: why") when the system refuses.
    bool write(const void* data, std::size_t size, std::string& error);
    // The temporary file's path; empty when the target is written straight.
    const std::string& temporaryPath() const { return m_temporary; }
    const std::string& target() const { return m_target; }
    // The target for messages: 'PATH' in quotes, or "standard output".
    std::string describe() const { return describe(m_target); }
    static std::string describe(const std::string& target);
    // True when the target is written straight: what was written cannot be taken back.
    bool isDirect() const { return m_fd >= 0 && m_temporary.empty(); }
    // Closes the file and renames the finished temporary file over the target; false with
    // `error` set if either fails.
    bool commit(std::string& error);
    // Removes the temporary file now (a target written straight keeps what it got).
    void discard();

private:
    std::string m_target;
    std::string m_temporary;
    std::string m_replaced;  // the file the rename replaces: the target, its links followed
    int m_fd = -1;
};
