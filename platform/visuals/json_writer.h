// The JSON the program writes (the screen's description, the page's views): strings and
// numbers written one way everywhere. Control bytes are escaped as \u00XX, never dropped,
// so that every text reads back as it was; other bytes go as they are (the text is UTF-8).
// Pure; any thread; not callback-safe (it grows strings).
#pragma once

#include <string>
#include <string_view>

// `text` as a JSON string, quotes included, appended to `out`.
void jsonString(std::string& out, std::string_view text);
// `v` to a thousandth, the trailing zeros left out (0 for what is not finite), appended.
void jsonNumber(std::string& out, double v);
