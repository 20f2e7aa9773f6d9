#include "performance_script.h"

#include <algorithm>
#include <charconv>
#include <cfloat>
#include <cmath>
#include <optional>
#include <unordered_set>

#include <Foundation/NSLogText.h>

namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
    return s;
}

std::vector<std::string_view> splitFields(std::string_view s)
{
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && isBlank(s[i])) ++i;
        std::size_t start = i;
        while (i < s.size() && !isBlank(s[i])) ++i;
        if (i > start) fields.push_back(s.substr(start, i - start));
    }
    return fields;
}

enum class NumberProblem { None, NotANumber, OutOfRange };

// Strict: the whole field, C locale, finite. No leading '+', no hex, no "inf". A number too
// large or too small (1e-400) for a double is out of range rather than not a number.
std::optional<double> toDouble(std::string_view field, NumberProblem* problem = nullptr)
{
    double value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value,
                                     std::chars_format::general);
    NumberProblem p = NumberProblem::None;
    if (end != field.data() + field.size() || ec == std::errc::invalid_argument) p = NumberProblem::NotANumber;
    else if (ec == std::errc::result_out_of_range) p = NumberProblem::OutOfRange;
    else if (ec != std::errc() || !std::isfinite(value)) p = NumberProblem::NotANumber;
    if (problem) *problem = p;
    if (p != NumberProblem::None) return std::nullopt;
    return value;
}

std::optional<long> toLong(std::string_view field)
{
    long value = 0;
    auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (ec != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// A field as a message quotes it: a short prefix (a field may be megabytes), escaped.
std::string quoted(std::string_view s) { return NSLogQuoted(s, 40); }

// Parses one event's fields after the time; sets `error` when they are wrong.
class LineParser {
public:
    explicit LineParser(const std::vector<std::string_view>& fields) : m_fields(fields) {}

    std::optional<PerformanceAction> parse(std::string_view restAfterKind, std::string& error)
    {
        const std::string_view kind = m_fields[1];
        if (kind == "accel") return accel(error);
        if (kind == "touch") return touch(error);
        if (kind == "switch") return choice<perf::Switch>("switch", "on", "off", error);
        if (kind == "slider") return slider(error);
        if (kind == "trigger") return choice<perf::Trigger>("trigger", "down", "up", error);
        if (kind == "button") return button(error);
        if (kind == "interruption")
            return choice<perf::Interruption>("interruption", "begin", "end", error);
        if (kind == "route") return route(restAfterKind, error);
        if (kind == "midi") return midi(error);
        if (kind == "end") {
            if (!arity(2, "T end", error)) return std::nullopt;
            return perf::End{};
        }
        error = "unknown event " + quoted(kind) +
                " (expected accel, touch, switch, slider, trigger, button, route, "
                "interruption, midi or end)";
        return std::nullopt;
    }

private:
    bool arity(std::size_t n, const char* form, std::string& error) const
    {
        if (m_fields.size() == n) return true;
        error = "wrong number of fields for " + quoted(m_fields[1]) + ": expected '" + form +
                "', got " + std::to_string(m_fields.size()) + " fields";
        return false;
    }

    std::optional<double> number(std::size_t i, const char* what, std::string& error) const
    {
        NumberProblem problem = NumberProblem::None;
        auto value = toDouble(m_fields[i], &problem);
        if (!value)
            error = std::string(what) + " " + quoted(m_fields[i]) +
                    (problem == NumberProblem::OutOfRange ? " is out of range" : " is not a number");
        return value;
    }

    // A float-sized number: the toolkit keeps points and slider values in 32-bit floats.
    std::optional<double> floatNumber(std::size_t i, const char* what, std::string& error) const
    {
        auto value = number(i, what, error);
        if (value && std::fabs(*value) > FLT_MAX) {
            error = std::string(what) + " " + quoted(m_fields[i]) + " is out of range";
            return std::nullopt;
        }
        return value;
    }

    std::optional<PerformanceAction> accel(std::string& error) const
    {
        if (!arity(5, "T accel X Y Z", error)) return std::nullopt;
        auto x = number(2, "X", error);
        if (!x) return std::nullopt;
        auto y = number(3, "Y", error);
        if (!y) return std::nullopt;
        auto z = number(4, "Z", error);
        if (!z) return std::nullopt;
        return perf::Accel{*x, *y, *z};
    }

    std::optional<PerformanceAction> touch(std::string& error) const
    {
        if (!arity(6, "T touch down|move|up|cancel ID X Y", error)) return std::nullopt;
        perf::Touch t;
        const std::string_view phase = m_fields[2];
        if (phase == "down") t.action = perf::TouchAction::Down;
        else if (phase == "move") t.action = perf::TouchAction::Move;
        else if (phase == "up") t.action = perf::TouchAction::Up;
        else if (phase == "cancel") t.action = perf::TouchAction::Cancel;
        else {
            error = "unknown touch phase " + quoted(phase) + " (expected down, move, up or cancel)";
            return std::nullopt;
        }
        auto finger = toLong(m_fields[3]);
        if (!finger || *finger <= 0) {
            error = "finger ID " + quoted(m_fields[3]) + " is not a positive integer";
            return std::nullopt;
        }
        t.finger = *finger;
        auto x = floatNumber(4, "X", error);
        if (!x) return std::nullopt;
        auto y = floatNumber(5, "Y", error);
        if (!y) return std::nullopt;
        t.x = *x;
        t.y = *y;
        return t;
    }

    template <class E>
    std::optional<PerformanceAction> choice(const char* kind, const char* yes, const char* no,
                                            std::string& error) const
    {
        const std::string form = std::string("T ") + kind + " " + yes + "|" + no;
        if (!arity(3, form.c_str(), error)) return std::nullopt;
        if (m_fields[2] == yes) return E{true};
        if (m_fields[2] == no) return E{false};
        error = std::string(kind) + " takes " + yes + " or " + no + ", not " + quoted(m_fields[2]);
        return std::nullopt;
    }

    std::optional<PerformanceAction> slider(std::string& error) const
    {
        if (!arity(3, "T slider V", error)) return std::nullopt;
        auto v = floatNumber(2, "slider value", error);
        if (!v) return std::nullopt;
        return perf::Slider{*v};
    }

    std::optional<PerformanceAction> button(std::string& error) const
    {
        if (!arity(3, "T button feedback|sine", error)) return std::nullopt;
        if (m_fields[2] == "feedback") return perf::Button{perf::ButtonName::Feedback};
        if (m_fields[2] == "sine") return perf::Button{perf::ButtonName::Sine};
        error = "unknown button " + quoted(m_fields[2]) + " (expected feedback or sine)";
        return std::nullopt;
    }

    std::optional<PerformanceAction> route(std::string_view rest, std::string& error) const
    {
        if (m_fields.size() < 3) {
            error = "wrong number of fields for 'route': expected 'T route NAME...', got 2 fields";
            return std::nullopt;
        }
        const std::string_view name = trim(rest);
        if (name.size() > perf::kMaxRouteName) {
            error = "the route name " + quoted(name) + " is longer than " + std::to_string(perf::kMaxRouteName) +
                    " bytes";
            return std::nullopt;
        }
        return perf::Route{std::string(name)};
    }

    std::optional<PerformanceAction> midi(std::string& error) const
    {
        if (m_fields.size() < 3) {
            error = "wrong number of fields for 'midi': expected 'T midi STATUS DATA [DATA]', got " +
                    std::to_string(m_fields.size()) + " fields";
            return std::nullopt;
        }
        auto byte = [&](std::size_t i) -> std::optional<long> {
            auto value = toLong(m_fields[i]);
            if (!value || *value < 0 || *value > 255) {
                error = "MIDI byte " + quoted(m_fields[i]) + " is not a whole number from 0 to 255";
                return std::nullopt;
            }
            return value;
        };
        auto status = byte(2);
        if (!status) return std::nullopt;
        if (*status < 0x80) {
            error = "a MIDI message starts with its status byte (128 to 239), not " + quoted(m_fields[2]);
            return std::nullopt;
        }
        if (*status >= 0xF0) {
            error = "MIDI status " + quoted(m_fields[2]) +
                    " is a system message; only channel messages (128 to 239) are played";
            return std::nullopt;
        }
        perf::Midi m;
        m.status = static_cast<std::uint8_t>(*status);
        const std::size_t size = static_cast<std::size_t>(m.size());
        if (m_fields.size() != size + 2) {
            error = "wrong number of fields for 'midi': status " + quoted(m_fields[2]) + " takes " +
                    std::to_string(size - 1) + (size == 2 ? " data byte" : " data bytes") + ", got " +
                    std::to_string(m_fields.size() - 3);
            return std::nullopt;
        }
        for (std::size_t i = 3; i < m_fields.size(); ++i) {
            auto data = byte(i);
            if (!data) return std::nullopt;
            if (*data > 127) {
                error = "MIDI data byte " + quoted(m_fields[i]) + " is above 127";
                return std::nullopt;
            }
            (i == 3 ? m.data1 : m.data2) = static_cast<std::uint8_t>(*data);
        }
        return m;
    }

    const std::vector<std::string_view>& m_fields;
};

// What follows the first two fields of `line`, for the route name (inner blanks kept).
std::string_view afterTwoFields(std::string_view line)
{
    std::size_t i = 0;
    for (int field = 0; field < 2; ++field) {
        while (i < line.size() && isBlank(line[i])) ++i;
        while (i < line.size() && !isBlank(line[i])) ++i;
    }
    return line.substr(i);
}

std::string formatNumber(double value)
{
    // The shortest form that reads back to the same double (C locale): plain digits for the
    // everyday magnitudes, an exponent for the very small and very large.
    const double magnitude = std::fabs(value);
    const auto format = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e15)
                            ? std::chars_format::fixed
                            : std::chars_format::scientific;
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, format);
    if (ec != std::errc()) return "nan";  // cannot happen for a double in a buffer this size
    return std::string(buffer, end);
}

std::string plainRouteName(const std::string& name)
{
    std::string plain = name;
    for (char& c : plain)
        if (c == '#' || c == '\n' || c == '\0') c = ' ';
    // Outer blanks do not count against the length; then cut, not inside a character.
    plain.erase(0, std::min(plain.size(), plain.find_first_not_of(" \t\r\f\v")));
    if (plain.size() > perf::kMaxRouteName) {
        std::size_t n = perf::kMaxRouteName;
        while (n > 0 && (static_cast<unsigned char>(plain[n]) & 0xC0) == 0x80) --n;
        plain.resize(n);
    }
    std::string_view trimmed = trim(plain);
    return trimmed.empty() ? std::string("-") : std::string(trimmed);
}

}  // namespace

namespace perf {

int Midi::sizeOf(std::uint8_t status)
{
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

std::optional<Midi> Midi::of(const unsigned char* bytes, std::size_t size)
{
    if (size == 0 || bytes[0] < 0x80 || bytes[0] >= 0xF0) return std::nullopt;
    Midi m;
    m.status = bytes[0];
    const auto need = static_cast<std::size_t>(m.size());
    if (size < need) return std::nullopt;
    for (std::size_t i = 1; i < need; ++i)
        if (bytes[i] >= 0x80) return std::nullopt;
    m.data1 = bytes[1];
    if (need == 3) m.data2 = bytes[2];
    return m;
}

std::uint64_t frameOfTime(double time)
{
    if (!(time > 0)) return 0;
    return static_cast<std::uint64_t>(std::floor(std::fmin(time, kMaxTime) * kSampleRate + 0.5));
}

}  // namespace perf

std::uint64_t PerformanceScript::endFrame() const
{
    return events.empty() ? 0 : events.back().event.frame();
}

std::optional<double> parsePerformanceTime(std::string_view text, std::string& error)
{
    NumberProblem problem = NumberProblem::None;
    auto time = toDouble(text, &problem);
    if (!time) {
        // Too small to tell from 0 is no time a line could be at, nor is too large.
        error = quoted(text) + (problem == NumberProblem::OutOfRange ? " is out of range (0 to " +
                                                                           formatNumber(perf::kMaxTime) + " seconds)"
                                                                     : " is not a number");
        return std::nullopt;
    }
    if (*time < 0) {
        error = quoted(text) + " is negative";
        return std::nullopt;
    }
    if (*time > perf::kMaxTime) {
        error = quoted(text) + " is too large (at most " + formatNumber(perf::kMaxTime) + " seconds)";
        return std::nullopt;
    }
    return time;
}

PerformanceParseResult parsePerformanceScript(std::string_view text, std::string_view displayName)
{
    PerformanceParseResult result;
    auto fail = [&](std::uint64_t line, const std::string& what) {
        result.error = NSLogEscaped(displayName, kLogPathBytes) + ":" + std::to_string(line) + ": " + what;
        result.script.events.clear();
        return result;
    };

    // Editors on some systems start a UTF-8 file with a byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    std::uint64_t lineNumber = 0;
    bool ended = false;
    std::unordered_set<long> fingersDown;
    double lastTime = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++lineNumber;

        if (auto hash = line.find('#'); hash != std::string_view::npos) line = line.substr(0, hash);
        const auto fields = splitFields(line);
        if (fields.empty()) continue;
        if (line.find('\0') != std::string_view::npos) return fail(lineNumber, "NUL character");
        if (ended) return fail(lineNumber, "event after 'end'");
        if (fields.size() < 2) return fail(lineNumber, "a line needs a time and an event");

        std::string timeError;
        auto time = parsePerformanceTime(fields[0], timeError);
        if (!time) return fail(lineNumber, "time " + timeError);
        if (*time < lastTime)
            return fail(lineNumber, "time " + quoted(fields[0]) + " goes backwards (the line before is at " +
                                        formatNumber(lastTime) + ")");

        std::string error;
        auto action = LineParser(fields).parse(afterTwoFields(line), error);
        if (!action) return fail(lineNumber, error);
        if (const auto* touch = std::get_if<perf::Touch>(&*action)) {
            if (touch->action == perf::TouchAction::Down) {
                if (fingersDown.size() >= perf::kMaxFingersDown && !fingersDown.count(touch->finger))
                    return fail(lineNumber, "more than " + std::to_string(perf::kMaxFingersDown) +
                                                " fingers down at once");
                fingersDown.insert(touch->finger);
            } else if (touch->action != perf::TouchAction::Move) {
                fingersDown.erase(touch->finger);
            }
        }
        lastTime = *time;
        ended = std::holds_alternative<perf::End>(*action);
        result.script.events.push_back({PerformanceEvent{*time, std::move(*action)}, lineNumber});
    }
    if (!ended) return fail(lineNumber == 0 ? 1 : lineNumber, "missing 'T end' line");
    return result;
}

std::optional<PerformanceAction> parsePerformanceFields(const std::vector<std::string_view>& fields,
                                                        std::string_view routeName, std::string& error)
{
    if (fields.empty()) {
        error = "a line needs a time and an event";
        return std::nullopt;
    }
    // The line parser counts the time as a field, as the messages do.
    std::vector<std::string_view> line{"0"};
    line.insert(line.end(), fields.begin(), fields.end());
    return LineParser(line).parse(routeName, error);
}

std::string formatPerformanceEvent(const PerformanceEvent& event)
{
    std::string line = formatNumber(event.time) + " ";
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, perf::Accel>) {
                line += "accel " + formatNumber(a.x) + " " + formatNumber(a.y) + " " + formatNumber(a.z);
            } else if constexpr (std::is_same_v<A, perf::Touch>) {
                static constexpr const char* phases[] = {"down", "move", "up", "cancel"};
                line += std::string("touch ") + phases[static_cast<int>(a.action)] + " " +
                        std::to_string(a.finger) + " " + formatNumber(a.x) + " " + formatNumber(a.y);
            } else if constexpr (std::is_same_v<A, perf::Switch>) {
                line += a.on ? "switch on" : "switch off";
            } else if constexpr (std::is_same_v<A, perf::Slider>) {
                line += "slider " + formatNumber(a.value);
            } else if constexpr (std::is_same_v<A, perf::Trigger>) {
                line += a.down ? "trigger down" : "trigger up";
            } else if constexpr (std::is_same_v<A, perf::Button>) {
                line += a.button == perf::ButtonName::Feedback ? "button feedback" : "button sine";
            } else if constexpr (std::is_same_v<A, perf::Route>) {
                line += "route " + plainRouteName(a.name);
            } else if constexpr (std::is_same_v<A, perf::Interruption>) {
                line += a.begin ? "interruption begin" : "interruption end";
            } else if constexpr (std::is_same_v<A, perf::Midi>) {
                line += "midi " + std::to_string(a.status) + " " + std::to_string(a.data1);
                if (a.size() == 3) line += " " + std::to_string(a.data2);
            } else {
                line += "end";
            }
        },
        event.action);
    return line;
}

std::string_view performanceControlIdentifier(const PerformanceAction& action)
{
    if (std::holds_alternative<perf::Switch>(action)) return "switch";
    if (std::holds_alternative<perf::Slider>(action)) return "slider";
    if (std::holds_alternative<perf::Trigger>(action)) return "trigger";
    if (const auto* b = std::get_if<perf::Button>(&action))
        return b->button == perf::ButtonName::Feedback ? "feedback" : "sine";
    return {};
}
