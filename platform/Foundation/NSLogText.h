// Text from outside the program as the log shows it: an OSC address, a route's or a device's
// name, a file name, a script's field, a library's message. Written here once, for every line
// that carries such text, so that none of it can forge a log line or drive the terminal: a
// control byte (C0, DEL, C1) and a byte that is no UTF-8 show as \xHH, and text cut to a
// limit (at a character boundary, "..." after it) cannot flood the log. Pure; any thread;
// not callback-safe (it allocates).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// Names (addresses, routes, devices, hosts, types, environment values): bytes shown.
constexpr std::size_t kLogNameBytes = 80;
// File names: any path the system takes is shown whole.
constexpr std::size_t kLogPathBytes = 4096;

// Escaped, the backslash too (\\), at most `limit` bytes of it.
std::string NSLogEscaped(std::string_view text, std::size_t limit = kLogNameBytes);
// The same in single quotes, a quote inside written \'.
std::string NSLogQuoted(std::string_view text, std::size_t limit = kLogNameBytes);
// A whole line already made, for the places that write one: its control bytes escaped (the
// backslash left, since what was escaped before carries them), never cut.
std::string NSLogLineText(std::string_view line);
