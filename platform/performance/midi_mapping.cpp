#include "midi_mapping.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr int kNoteOff = 0x80, kNoteOn = 0x90, kControl = 0xB0, kPressure = 0xD0, kBend = 0xE0;
constexpr int kRpnMsb = 101, kRpnLsb = 100, kDataMsb = 6, kDataLsb = 38;
constexpr int kAllSoundOff = 120, kAllNotesOff = 123;

double semitonesOf(int bend, double range)
{
    return (bend - 8192) / 8192.0 * range;
}

}  // namespace

namespace midi_map {

double frequencyOf(double note, double semitones)
{
    return 440.0 * std::exp2((note + semitones - 69) / 12.0);
}

}  // namespace midi_map

std::optional<double> MidiMapping::carrier() const
{
    if (m_held.empty()) return std::nullopt;
    const Held& h = m_held.back();
    const Channel& own = m_channels[static_cast<std::size_t>(h.channel)];
    double semitones = semitonesOf(own.bend, own.bendRange);
    // The manager channel's bend moves every member's note as well.
    if (h.channel != midi_map::kManagerChannel) {
        const Channel& manager = m_channels[midi_map::kManagerChannel];
        semitones += semitonesOf(manager.bend, manager.bendRange);
    }
    return midi_map::frequencyOf(h.note, semitones);
}

bool MidiMapping::counts(int channel) const
{
    return channel == midi_map::kManagerChannel || m_held.empty() || m_held.back().channel == channel;
}

void MidiMapping::carryState(int channel, Change& change) const
{
    if (channel == midi_map::kManagerChannel) return;  // what it sent counted as it came
    const Channel& c = m_channels[static_cast<std::size_t>(channel)];
    if (c.index) change.index = c.index;
    if (c.modulatorOffset) change.modulatorOffset = c.modulatorOffset;
}

MidiMapping::Change MidiMapping::apply(const perf::Midi& message)
{
    Change change;
    const int kind = message.status & 0xF0;
    const int channel = message.status & 0x0F;
    Channel& c = m_channels[static_cast<std::size_t>(channel)];
    const int d1 = message.data1, d2 = message.data2;

    auto release = [&](auto which) {
        const bool wasSounding = !m_held.empty();
        const Held before = wasSounding ? m_held.back() : Held{-1, -1};
        std::erase_if(m_held, which);
        if (!wasSounding) return;
        if (m_held.empty()) {
            change.carrier = 0;
            change.trigger = false;
        } else if (m_held.back().channel != before.channel || m_held.back().note != before.note) {
            // The note pressed before it sounds again, as a monophonic keyboard plays.
            change.carrier = carrier();
            carryState(m_held.back().channel, change);
        }
    };

    if (kind == kNoteOn && d2 > 0) {
        const bool first = m_held.empty();
        std::erase_if(m_held, [&](const Held& h) { return h.channel == channel && h.note == d1; });
        m_held.push_back({channel, d1});
        change.carrier = carrier();
        carryState(channel, change);
        if (first) change.trigger = true;
    } else if (kind == kNoteOn || kind == kNoteOff) {
        release([&](const Held& h) { return h.channel == channel && h.note == d1; });
    } else if (kind == kBend) {
        c.bend = d1 | (d2 << 7);
        if (!m_held.empty() && counts(channel)) change.carrier = carrier();
    } else if (kind == kPressure) {
        c.modulatorOffset = d1 / 127.0 * midi_map::kMaxModulatorOffset;
        if (counts(channel)) change.modulatorOffset = c.modulatorOffset;
    } else if (kind == kControl) {
        if (d1 == kAllNotesOff || d1 == kAllSoundOff) {
            release([&](const Held& h) { return h.channel == channel; });
        } else {
            controller(channel, d1, d2, change);
        }
    }
    return change;
}

void MidiMapping::controller(int channel, int number, int value, Change& change)
{
    Channel& c = m_channels[static_cast<std::size_t>(channel)];
    if (number == midi_map::kTimbre) {
        c.index = value / 127.0 * midi_map::kMaxIndex;
        if (counts(channel)) change.index = c.index;
    } else if (number == midi_map::kModulation) {
        c.modulatorOffset = value / 127.0 * midi_map::kMaxModulatorOffset;
        if (counts(channel)) change.modulatorOffset = c.modulatorOffset;
    } else if (number == kRpnMsb) {
        c.rpnMsb = value;
    } else if (number == kRpnLsb) {
        c.rpnLsb = value;
    } else if ((number == kDataMsb || number == kDataLsb) && c.rpnMsb == 0 && c.rpnLsb == 0) {
        // The bend range: semitones, then cents. Sent to a member it sets every member's, as
        // MPE has it.
        const double range = number == kDataMsb ? value : std::floor(c.bendRange) + value / 100.0;
        for (int i = 0; i < 16; ++i)
            if (i == channel || (channel != midi_map::kManagerChannel && i != midi_map::kManagerChannel))
                m_channels[static_cast<std::size_t>(i)].bendRange = range;
        if (!m_held.empty()) change.carrier = carrier();
    }
}
