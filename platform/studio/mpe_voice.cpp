#include "mpe_voice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint8_t kControl = 0xB0, kNoteOn = 0x90, kNoteOff = 0x80, kBend = 0xE0;

void rpn(std::vector<MidiBytes>& out, int channel, int parameter, int msb, int lsb)
{
    const auto status = static_cast<std::uint8_t>(kControl | channel);
    out.push_back({status, 101, 0});
    out.push_back({status, 100, static_cast<std::uint8_t>(parameter)});
    out.push_back({status, 6, static_cast<std::uint8_t>(msb)});
    if (lsb >= 0) out.push_back({status, 38, static_cast<std::uint8_t>(lsb)});
    out.push_back({status, 101, 127});  // the null RPN: a stray data entry changes nothing
    out.push_back({status, 100, 127});
}

int bendFor(double pitch, int note)
{
    const double offset = (pitch - note) / mpe::kBendRange;  // -1 .. 1
    return std::clamp(static_cast<int>(std::lround(8192 + offset * 8192)), 0, 16383);
}

int timbreFor(double index)
{
    if (!std::isfinite(index)) return 0;
    return static_cast<int>(std::lround(std::clamp(index, 0.0, 10.0) / 10.0 * 127));
}

}  // namespace

namespace mpe {

std::optional<double> noteOfFrequency(double hz)
{
    if (!(hz > 0) || !std::isfinite(hz)) return std::nullopt;
    const double note = 69 + 12 * std::log2(hz / 440.0);
    // A pitch no note and bend reach is none.
    if (note < -kBendRange || note > 127 + kBendRange) return std::nullopt;
    return note;
}

double frequencyOf(int note, int bend14)
{
    const double pitch = note + (bend14 - 8192) / 8192.0 * kBendRange;
    return 440.0 * std::exp2((pitch - 69) / 12.0);
}

}  // namespace mpe

std::vector<MidiBytes> MpeVoice::configuration()
{
    std::vector<MidiBytes> out;
    rpn(out, 0, 6, mpe::kMemberChannels, -1);  // the MPE configuration message, lower zone
    rpn(out, 1, 0, mpe::kBendRange, 0);         // sent to a member, it sets every member's range
    return out;
}

std::vector<MidiBytes> MpeVoice::update(const UIApplicationVoiceState& voice)
{
    std::vector<MidiBytes> out;
    const auto pitch = mpe::noteOfFrequency(voice.carrier);
    if (!voice.sounding || !pitch) return release();
    // Beyond the bend's reach the note gives way to a new one nearest the carrier.
    if (m_note >= 0 && std::fabs(*pitch - m_note) > mpe::kBendRange - 0.5) out = release();
    const int timbre = timbreFor(voice.index);
    if (m_note < 0) {
        m_note = std::clamp(static_cast<int>(std::lround(*pitch)), 0, 127);
        m_channel = m_channel % mpe::kMemberChannels + 1;  // the next member: 1..15
        m_bend = bendFor(*pitch, m_note);
        m_timbre = timbre;
        const auto ch = static_cast<std::uint8_t>(m_channel);
        // The note's bend and timbre first, so that it starts where the carrier is.
        out.push_back({static_cast<std::uint8_t>(kBend | ch), static_cast<std::uint8_t>(m_bend & 0x7F),
                       static_cast<std::uint8_t>(m_bend >> 7)});
        out.push_back({static_cast<std::uint8_t>(kControl | ch), mpe::kTimbreController,
                       static_cast<std::uint8_t>(m_timbre)});
        out.push_back({static_cast<std::uint8_t>(kNoteOn | ch), static_cast<std::uint8_t>(m_note), mpe::kVelocity});
        return out;
    }
    const auto ch = static_cast<std::uint8_t>(m_channel);
    if (const int bend = bendFor(*pitch, m_note); bend != m_bend) {
        m_bend = bend;
        out.push_back({static_cast<std::uint8_t>(kBend | ch), static_cast<std::uint8_t>(bend & 0x7F),
                       static_cast<std::uint8_t>(bend >> 7)});
    }
    if (timbre != m_timbre) {
        m_timbre = timbre;
        out.push_back({static_cast<std::uint8_t>(kControl | ch), mpe::kTimbreController,
                       static_cast<std::uint8_t>(timbre)});
    }
    return out;
}

std::vector<MidiBytes> MpeVoice::release()
{
    std::vector<MidiBytes> out;
    if (m_note < 0) return out;
    out.push_back({static_cast<std::uint8_t>(kNoteOff | m_channel), static_cast<std::uint8_t>(m_note), 64});
    m_note = -1;
    m_bend = m_timbre = -1;
    return out;
}
