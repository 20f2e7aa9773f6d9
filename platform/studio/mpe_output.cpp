#include "mpe_output.h"

#include <sys/stat.h>

#include <algorithm>
#include <cmath>

#include <RtMidi.h>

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

std::string apiName(RtMidi::Api api)
{
    return api == RtMidi::LINUX_ALSA ? "the ALSA sequencer" : "JACK MIDI";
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

struct MpeOutput::Port {
    std::unique_ptr<RtMidiOut> out;
};

MpeOutput::MpeOutput() = default;

MpeOutput::~MpeOutput()
{
    release();
}

bool MpeOutput::open(const std::optional<std::string>& connectTo, std::string& error)
{
    // The sequencer where the machine has one (every desktop); JACK MIDI where it does not.
    std::vector<RtMidi::Api> apis;
    struct stat st{};
    if (::stat("/dev/snd/seq", &st) == 0) apis.push_back(RtMidi::LINUX_ALSA);
    apis.push_back(RtMidi::UNIX_JACK);
    std::string why;
    for (RtMidi::Api api : apis) {
        try {
            auto out = std::make_unique<RtMidiOut>(api, "tonkel");
            // RtMidi reports some failures through this rather than by throwing.
            std::string warning;
            out->setErrorCallback(
                [](RtMidiError::Type, const std::string& text, void* user) {
                    *static_cast<std::string*>(user) = text;
                },
                &warning);
            std::string port = "tonkel";
            if (connectTo) {
                unsigned found = out->getPortCount();
                for (unsigned i = 0; i < out->getPortCount(); ++i)
                    if (out->getPortName(i).find(*connectTo) != std::string::npos) {
                        found = i;
                        break;
                    }
                if (found == out->getPortCount()) {
                    why += (why.empty() ? "" : "; ") + apiName(api) + ": " +
                           (warning.empty() ? "no port whose name holds " + *connectTo : warning);
                    continue;
                }
                port = out->getPortName(found);
                out->openPort(found, "tonkel");
            } else {
                out->openVirtualPort("tonkel");
            }
            // (A virtual port is no connection: RtMidi does not count it as open.)
            if ((connectTo && !out->isPortOpen()) || !warning.empty()) {
                why += (why.empty() ? "" : "; ") + apiName(api) + ": " +
                       (warning.empty() ? "the port did not open" : warning);
                continue;
            }
            out->setErrorCallback(nullptr, nullptr);
            m_port = std::make_unique<Port>();
            m_port->out = std::move(out);
            m_description = apiName(api) + (connectTo ? ", to " + port : ", port tonkel");
            send(MpeVoice::configuration());
            return true;
        } catch (const RtMidiError& e) {
            why += (why.empty() ? "" : "; ") + apiName(api) + ": " + e.getMessage();
        }
    }
    error = "cannot open a MIDI port: " + why;
    if (apis.front() != RtMidi::LINUX_ALSA) error += " (and this machine has no ALSA sequencer, /dev/snd/seq)";
    return false;
}

void MpeOutput::update(const UIApplicationVoiceState& voice)
{
    send(m_voice.update(voice));
}

void MpeOutput::release()
{
    send(m_voice.release());
}

void MpeOutput::send(const std::vector<MidiBytes>& messages)
{
    if (!m_port) return;
    for (const MidiBytes& m : messages) {
        try {
            m_port->out->sendMessage(&m);
        } catch (const RtMidiError&) {
            return;  // a port gone (the server stopped): nothing more goes out through it
        }
    }
}
