// An output file that appears whole or not at all: written under a temporary name beside the
// target and renamed over it at the end, so a failed run never leaves a partial file and an
// existing file is only ever replaced by a complete one. Main thread; not callback-safe.
#pragma once

#include <string>

class ReplacingFile {
public:
    ReplacingFile() = default;
    ReplacingFile(const ReplacingFile&) = delete;
    ReplacingFile& operator=(const ReplacingFile&) = delete;
    ~ReplacingFile();  // removes the temporary file unless committed

    // Creates the temporary file beside `target`; false with `error` set when the folder
    // cannot take it.
    bool create(const std::string& target, std::string& error);
    const std::string& temporaryPath() const { return m_temporary; }
    const std::string& target() const { return m_target; }
    // Renames the finished temporary file to the target; false with `error` set if it fails.
    bool commit(std::string& error);
    // Removes the temporary file now.
    void discard();

private:
    std::string m_target;
    std::string m_temporary;
};
