#include "voice_readout.h"

#include <cmath>
#include <cstdio>

namespace {

std::string number(const char* format, double value)
{
    // -0.04 shows as 0.0, not "-0.0": the sign of nothing says nothing.
    char text[48];
    std::snprintf(text, sizeof text, format, value);
    std::string s = text;
    if (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos) s.erase(0, 1);
    return s;
}

std::string hertz(double value)
{
    if (!std::isfinite(value)) return "- Hz";
    return number("%.1f", value) + " Hz";
}

}  // namespace

std::vector<VoiceReadoutField> voiceReadoutFields(const UIApplicationVoiceState& state)
{
    const VoiceReadoutField carrier{"carrier", hertz(state.carrier)};
    const VoiceReadoutField modulator{"modulator", hertz(state.modulator)};
    const VoiceReadoutField index{"index", std::isfinite(state.index) ? number("%.2f", state.index) : "-"};
    std::vector<VoiceReadoutField> fields;
    if (state.tiltSetsIndex)
        fields = {carrier, index, modulator};
    else
        fields = {carrier, modulator, index};
    if (state.hasGate) fields.push_back({"gate", state.sounding ? "sounding" : "mic through"});
    return fields;
}

std::string voiceReadoutLine(const UIApplicationVoiceState& state)
{
    std::string line;
    for (const VoiceReadoutField& f : voiceReadoutFields(state)) {
        if (!line.empty()) line += " \xC2\xB7 ";
        line += f.caption == "gate" ? f.value : f.caption + " " + f.value;
    }
    return line;
}
