// Any bytes: the parser either refuses them with "NAME:LINE: ..." or gives events that keep
// the script's rules and that read back unchanged from their formatted lines.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "performance/performance_script.h"

namespace {

[[noreturn]] void fail(const char* what, const std::string& detail)
{
    std::fprintf(stderr, "fuzz_script: %s: %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto parsed = parsePerformanceScript(text, "F.tks");
    if (!parsed.ok()) {
        if (parsed.error.rfind("F.tks:", 0) != 0) fail("error without its name", parsed.error);
        if (!parsed.script.events.empty()) fail("events beside an error", parsed.error);
        return 0;
    }

    const auto& events = parsed.script.events;
    if (events.empty() || !std::holds_alternative<perf::End>(events.back().event.action))
        fail("no end", std::string(text));
    std::string formatted;
    double last = 0;
    std::uint64_t lastLine = 0;
    for (const auto& e : events) {
        if (e.event.time < last || e.line <= lastLine) fail("order", formatPerformanceEvent(e.event));
        last = e.event.time;
        lastLine = e.line;
        formatted += formatPerformanceEvent(e.event) + "\n";
    }

    const auto again = parsePerformanceScript(formatted, "G.tks");
    if (!again.ok()) fail("formatted script does not parse", again.error + "\n" + formatted);
    if (again.script.events.size() != events.size()) fail("event count", formatted);
    for (std::size_t i = 0; i < events.size(); ++i) {
        if (!(again.script.events[i].event == events[i].event))
            fail("round trip", formatPerformanceEvent(events[i].event));
        if (again.script.events[i].line != static_cast<std::uint64_t>(i) + 1) fail("line", formatted);
    }
    return 0;
}
