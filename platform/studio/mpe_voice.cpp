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

int bendFor(double pitch, int note, int range)
{
    const double offset = (pitch - note) / range;  // -1 .. 1
    return std::clamp(static_cast<int>(std::lround(8192 + offset * 8192)), 0, 16383);
}

int timbreFor(double index)
{
    if (!std::isfinite(index)) return 0;
    return static_cast<int>(std::lround(std::clamp(index, 0.0, 10.0) / 10.0 * 127));
}

}  // namespace

namespace mpe {

std::optional<double> noteOfFrequency(double hz, int bendRange)
{
    hz = std::fabs(hz);  // sin(-x) is -sin(x): the same pitch
    if (!(hz > 0) || !std::isfinite(hz)) return std::nullopt;
    const double note = 69 + 12 * std::log2(hz / 440.0);
    // A pitch no note and bend reach is none.
    if (note < -bendRange || note > 127 + bendRange) return std::nullopt;
    return note;
}

double frequencyOf(int note, int bend14, int bendRange)
{
    const double pitch = note + (bend14 - 8192) / 8192.0 * bendRange;
    return 440.0 * std::exp2((pitch - 69) / 12.0);
}

}  // namespace mpe

std::vector<MidiBytes> MpeVoice::configuration(const MpeSettings& settings)
{
    std::vector<MidiBytes> out;
    rpn(out, 0, 6, settings.members, -1);  // the MPE configuration message, lower zone
    for (int c = 1; c <= settings.members; ++c) rpn(out, c, 0, settings.bendRange, 0);
    return out;
}

std::vector<MidiBytes> MpeVoice::reconnected()
{
    std::vector<MidiBytes> out = release();
    std::vector<MidiBytes> zone = configuration(m_settings);
    out.insert(out.end(), zone.begin(), zone.end());
    m_told = 0;
    return out;
}

std::vector<MidiBytes> MpeVoice::update(const UIApplicationVoiceState& voice)
{
    std::vector<MidiBytes> out;
    const int range = m_settings.bendRange;
    const auto pitch = mpe::noteOfFrequency(voice.carrier, range);
    if (!voice.sounding || !pitch) return release();
    // Beyond the bend's reach the note gives way to a new one nearest the carrier.
    if (m_note >= 0 && std::fabs(*pitch - m_note) > range - 0.5) out = release();
    const int timbre = timbreFor(voice.index);
    if (m_note < 0) {
        m_note = std::clamp(static_cast<int>(std::lround(*pitch)), 0, 127);
        m_channel = nextMember();
        m_bend = bendFor(*pitch, m_note, range);
        m_timbre = timbre;
        const auto ch = static_cast<std::uint8_t>(m_channel);
        if (!(m_told & (1u << m_channel))) {
            rpn(out, m_channel, 0, range, 0);
            m_told |= 1u << m_channel;
        }
        // The note's bend and timbre first, so that it starts where the carrier is.
        out.push_back({static_cast<std::uint8_t>(kBend | ch), static_cast<std::uint8_t>(m_bend & 0x7F),
                       static_cast<std::uint8_t>(m_bend >> 7)});
        out.push_back({static_cast<std::uint8_t>(kControl | ch), mpe::kTimbreController,
                       static_cast<std::uint8_t>(m_timbre)});
        out.push_back({static_cast<std::uint8_t>(kNoteOn | ch), static_cast<std::uint8_t>(m_note), mpe::kVelocity});
        return out;
    }
    const auto ch = static_cast<std::uint8_t>(m_channel);
    if (const int bend = bendFor(*pitch, m_note, range); bend != m_bend) {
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

int MpeVoice::nextMember() const
{
    const int members = std::clamp(m_settings.members, 1, mpe::kMemberChannels);
    int c = m_channel;
    for (int tries = 0; tries < members; ++tries) {
        c = c % members + 1;  // 1 .. members
        if (!(m_settings.skipDrumChannel && c == mpe::kDrumChannel)) return c;
    }
    return c;  // a zone of channel 10 alone: it is the only one there is
}
