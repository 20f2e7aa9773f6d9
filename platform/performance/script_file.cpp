#include "script_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <sys/stat.h>

#include <Foundation/NSLogText.h>

bool loadPerformanceScript(const std::string& path, PerformanceScript& script, std::string& error)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        error = "cannot read script " + NSLogQuoted(path, kLogPathBytes) + ": " + std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "cannot read script " + NSLogQuoted(path, kLogPathBytes) + ": it is a folder";
        return false;
    }
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        error = "cannot read script " + NSLogQuoted(path, kLogPathBytes) + ": " + std::strerror(errno);
        return false;
    }
    std::ostringstream text;
    text << file.rdbuf();
    if (file.bad()) {
        error = "cannot read script " + NSLogQuoted(path, kLogPathBytes) + ": read error";
        return false;
    }
    auto parsed = parsePerformanceScript(text.str(), path);
    if (!parsed.ok()) {
        error = parsed.error;
        return false;
    }
    script = std::move(parsed.script);
    return true;
}
