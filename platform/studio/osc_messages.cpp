#include "osc_messages.h"

#include <charconv>
#include <cmath>

namespace {

constexpr std::string_view kPrefix = "/tonkel/";

std::string numberText(double value)
{
    char buffer[64];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (ec != std::errc()) return "nan";
    return std::string(buffer, end);
}

// An argument as the field a script line would have: numbers written so that they read back
// to the same value, strings as they are (the parser then says what is wrong with them).
std::string fieldOf(const OscArgument& argument)
{
    return std::visit(
        [](const auto& a) -> std::string {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, std::string>) return a;
            else if constexpr (std::is_integral_v<A>) return std::to_string(a);
            else return numberText(static_cast<double>(a));
        },
        argument);
}

bool threeNumbers(const OscMessage& m, double& x, double& y, double& z)
{
    if (m.arguments.size() != 3) return false;
    double v[3];
    for (int i = 0; i < 3; ++i) {
        const OscArgument& a = m.arguments[static_cast<std::size_t>(i)];
        if (const auto* f = std::get_if<float>(&a)) v[i] = *f;
        else if (const auto* d = std::get_if<double>(&a)) v[i] = *d;
        else if (const auto* n = std::get_if<std::int32_t>(&a)) v[i] = *n;
        else if (const auto* h = std::get_if<std::int64_t>(&a)) v[i] = static_cast<double>(*h);
        else return false;
        if (!std::isfinite(v[i])) return false;
    }
    x = v[0], y = v[1], z = v[2];
    return true;
}

osc::Received reading(double x, double y, double z)
{
    osc::Received r;
    r.meaning = osc::Meaning::Reading;
    r.reading = perf::Accel{x, y, z};
    return r;
}

osc::Received bad(std::string error)
{
    osc::Received r;
    r.meaning = osc::Meaning::Bad;
    r.error = std::move(error);
    return r;
}

// A phone app's three-float reading, converted; Unknown for an address no app uses.
osc::Received appReading(const OscMessage& m)
{
    const std::string& a = m.address;
    double scale = 0;
    if (a == "/accelerometer" || a == "/acceleration") scale = -1.0 / osc::kStandardGravity;
    else if (a == "/accxyz") scale = 1.0;
    else if (constexpr std::string_view g = "/gravity"; a.size() > g.size() + 1 && a.ends_with(g)) scale = 1.0;
    if (scale == 0) return {};
    double x = 0, y = 0, z = 0;
    if (!threeNumbers(m, x, y, z)) return bad("expected three finite numbers (x y z)");
    return reading(x * scale, y * scale, z * scale);
}

}  // namespace

namespace osc {

long sentFingerId(long finger)
{
    constexpr long kHalf = 500000;
    if (finger >= kHeardFingers) return kHalf + (finger - kHeardFingers - 1) % (kHalf - 1);
    if (finger < kHalf || finger == kMaxFingerId) return finger;
    return 1 + (finger - 1) % (kHalf - 1);
}

bool isPattern(std::string_view address) { return address.find_first_of("?*[]{}") != std::string_view::npos; }

namespace {

// Matches the rest of the pattern against the rest of the address; `budget` counts the steps
// left, so that no pattern can hold the main thread.
bool matchFrom(std::string_view p, std::string_view a, int& budget)
{
    while (!p.empty()) {
        if (--budget < 0) return false;
        const char c = p.front();
        if (c == '*') {
            while (!p.empty() && p.front() == '*') p.remove_prefix(1);
            for (std::size_t n = 0;; ++n) {
                if (matchFrom(p, a.substr(n), budget)) return true;
                if (n >= a.size() || a[n] == '/' || budget < 0) return false;
            }
        }
        if (c == '{') {
            const std::size_t close = p.find('}');
            if (close == std::string_view::npos) return false;
            std::string_view alternatives = p.substr(1, close - 1);
            const std::string_view rest = p.substr(close + 1);
            for (;;) {
                const std::size_t comma = alternatives.find(',');
                const std::string_view one = alternatives.substr(0, comma);
                if (a.substr(0, one.size()) == one && matchFrom(rest, a.substr(one.size()), budget)) return true;
                if (comma == std::string_view::npos) return false;
                alternatives.remove_prefix(comma + 1);
            }
        }
        if (a.empty() || (a.front() == '/' && c != '/')) return false;
        if (c == '[') {
            const std::size_t close = p.find(']', 1);
            if (close == std::string_view::npos) return false;
            std::string_view set = p.substr(1, close - 1);
            const bool negated = !set.empty() && set.front() == '!';
            if (negated) set.remove_prefix(1);
            bool in = false;
            for (std::size_t i = 0; i < set.size(); ++i) {
                if (i + 2 < set.size() && set[i + 1] == '-') {
                    in = in || (a.front() >= set[i] && a.front() <= set[i + 2]);
                    i += 2;
                } else {
                    in = in || a.front() == set[i];
                }
            }
            if (in == negated) return false;
            p.remove_prefix(close + 1);
        } else {
            if (c != '?' && c != a.front()) return false;
            p.remove_prefix(1);
        }
        a.remove_prefix(1);
    }
    return a.empty();
}

// Every gesture's word (a script's lines but `end`), and the phone apps' fixed addresses.
constexpr std::string_view kWords[] = {"accel", "touch", "switch", "slider", "trigger", "button", "route", "interruption"};
constexpr std::string_view kAppAddresses[] = {"/accelerometer", "/acceleration", "/accxyz"};

}  // namespace

bool patternMatches(std::string_view pattern, std::string_view address)
{
    int budget = 4096;
    return matchFrom(pattern, address, budget);
}

std::vector<std::string> addressesMatching(std::string_view pattern)
{
    std::vector<std::string> found;
    for (std::string_view word : kWords)
        if (std::string address = std::string(kPrefix) + std::string(word); patternMatches(pattern, address))
            found.push_back(std::move(address));
    for (std::string_view address : kAppAddresses)
        if (patternMatches(pattern, address)) found.emplace_back(address);
    return found;
}

Received interpret(const OscMessage& message)
{
    if (message.address.compare(0, kPrefix.size(), kPrefix) != 0) return appReading(message);
    const std::string word = message.address.substr(kPrefix.size());
    if (word.empty() || word.find('/') != std::string::npos) return {};
    if (word == "end") return bad("a performance ends where it was started, not by a message");
    if (word == "voice") return {};  // what tonkel itself sends
    std::vector<std::string> texts{word};
    std::string routeName;
    for (const OscArgument& a : message.arguments) texts.push_back(fieldOf(a));
    if (word == "route") {
        if (message.arguments.size() != 1 || !std::holds_alternative<std::string>(message.arguments[0]))
            return bad("expected one string, the route's name");
        routeName = texts[1];
        if (routeName.find_first_of(std::string("#\n\r\0", 4)) != std::string::npos)
            return bad("a route name has no '#', NUL or line break");
        if (routeName.find_first_not_of(" \t\f\v") == std::string::npos) return bad("the route name is empty");
        texts = {word, std::string(1, '-')};  // the name is one field whatever its blanks
    }
    std::vector<std::string_view> fields(texts.begin(), texts.end());
    std::string error;
    auto action = parsePerformanceFields(fields, routeName, error);
    if (!action) {
        // Unknown words are unknown addresses, not bad arguments.
        if (error.rfind("unknown event", 0) == 0) return {};
        return bad(error);
    }
    if (const auto* accel = std::get_if<perf::Accel>(&*action)) return reading(accel->x, accel->y, accel->z);
    Received r;
    r.meaning = Meaning::Gesture;
    r.gesture = std::move(*action);
    return r;
}

OscMessage messageOf(const PerformanceAction& gesture)
{
    OscMessage m;
    auto to = [&](const char* word, std::vector<OscArgument> args) {
        m.address = std::string(kPrefix) + word;
        m.arguments = std::move(args);
    };
    std::visit(
        [&](const auto& a) {
            using A = std::decay_t<decltype(a)>;
            if constexpr (std::is_same_v<A, perf::Accel>) {
                to("accel", {static_cast<float>(a.x), static_cast<float>(a.y), static_cast<float>(a.z)});
            } else if constexpr (std::is_same_v<A, perf::Touch>) {
                static constexpr const char* phases[] = {"down", "move", "up", "cancel"};
                to("touch", {std::string(phases[static_cast<int>(a.action)]),
                             static_cast<std::int32_t>(sentFingerId(a.finger)), static_cast<float>(a.x),
                             static_cast<float>(a.y)});
            } else if constexpr (std::is_same_v<A, perf::Switch>) {
                to("switch", {std::string(a.on ? "on" : "off")});
            } else if constexpr (std::is_same_v<A, perf::Slider>) {
                to("slider", {static_cast<float>(a.value)});
            } else if constexpr (std::is_same_v<A, perf::Trigger>) {
                to("trigger", {std::string(a.down ? "down" : "up")});
            } else if constexpr (std::is_same_v<A, perf::Button>) {
                to("button", {std::string(a.button == perf::ButtonName::Feedback ? "feedback" : "sine")});
            } else if constexpr (std::is_same_v<A, perf::Route>) {
                to("route", {a.name});
            } else if constexpr (std::is_same_v<A, perf::Interruption>) {
                to("interruption", {std::string(a.begin ? "begin" : "end")});
            } else if constexpr (std::is_same_v<A, perf::Midi>) {
                const auto status = static_cast<std::int32_t>(a.status), data1 = static_cast<std::int32_t>(a.data1),
                           data2 = static_cast<std::int32_t>(a.data2);
                to("midi", a.size() == 3 ? std::vector<OscArgument>{status, data1, data2}
                                         : std::vector<OscArgument>{status, data1});
            }
        },
        gesture);
    return m;
}

OscMessage voiceMessage(const UIApplicationVoiceState& voice)
{
    return OscMessage{std::string(kPrefix) + "voice",
                      {static_cast<float>(voice.carrier), static_cast<float>(voice.modulator),
                       static_cast<float>(voice.index), static_cast<std::int32_t>(voice.sounding ? 1 : 0)}};
}

}  // namespace osc
