// What the window draws over the application's views: the readout, the lines of sound, tilt,
// recording and keys, the scope and the spectrum.
#include "window_host_impl.h"

// The newest output: the scope's 20 ms from a rising zero crossing, the spectrum of the last
// 93 ms. A window that draws slowly just sees later samples; the render never waits for it.
void WindowHostImpl::showSignals(HostOverlay& o)
{
    m_pictures.show(o);
}

std::vector<VoiceReadoutField> WindowHost::readout()
{
    UIApplicationVoiceState state;
    if (!UIApplicationReadVoice(&state)) return {};
    return voiceReadoutFields(state);
}

HostOverlay WindowHostImpl::overlay()
{
    HostOverlay o;
    o.readout = WindowHost::readout();
    o.tiltSource = "tilt: " + tilt()->name();
    if (const RecordingTiltSource* tap = m_session->tiltTap(); tap && tap->haveReading()) {
        o.haveReading = true;
        o.x = tap->last().x, o.y = tap->last().y, o.z = tap->last().z;
    }
    o.tiltPad = tilt()->hasTiltPad();
    o.recentre = tilt()->canRecentre();
    std::chrono::steady_clock::time_point silent;
    if (!m_noSound.empty()) {
        o.sound = "no sound: " + m_noSound;
        o.soundMissing = true;
    } else if (m_session->audio().silentSince(silent)) {
        o.sound = "no sound: the audio device went away; looking for one";
        o.soundMissing = true;
    } else if (!m_screenshotMode && m_session->audio().device()) {
        o.sound = "sound: " + m_session->audio().name();
    }
    if (o.soundMissing) {
        // Nothing plays: the gate says so, and the scope and the spectrum stay empty rather
        // than hold the last picture.
        for (VoiceReadoutField& field : o.readout)
            if (field.caption == "gate") field.value = "no sound";
    } else {
        showSignals(o);
    }
    if (const PerformanceRecorder& recorder = m_session->recorder(); recorder.isOpen())
        o.recording = recorder.failed() ? "recording stopped: " + recorder.failure()
                                        : "\xE2\x97\x8F recording " + recorder.path();
    std::string keys = tilt()->hasTiltPad() ? "arrows tilt" : "";
    if (tilt()->canRecentre()) keys += std::string(keys.empty() ? "" : " \xC2\xB7 ") + "C centre";
    const auto key = [&keys](const char* what) { keys += std::string(keys.empty() ? "" : " \xC2\xB7 ") + what; };
    if (!m_screenshotMode) {
        if (m_appWindow && m_appWindow->viewWithIdentifier("trigger")) key("Space trigger");
        key("D output device");
        key("Esc/Q close");
    }
    o.hint = keys;
    return o;
}
