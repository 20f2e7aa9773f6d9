#include "host_overlay.h"

#include <UIKit/UIKit.h>

#include "osc_gate.h"
#include "performance/performance_recorder.h"
#include "sensors/tilt_source.h"
#include "visuals/output_pictures.h"

std::vector<VoiceReadoutField> currentReadout()
{
    UIApplicationVoiceState state;
    if (!UIApplicationReadVoice(&state)) return {};
    return voiceReadoutFields(state);
}

HostOverlay hostOverlay(const OverlayFacts& facts, OutputPictures& pictures)
{
    HostOverlay o;
    o.readout = currentReadout();
    if (facts.tilt) {
        o.tiltSource = "tilt: " + facts.tilt->name();
        o.tiltPad = facts.tilt->hasTiltPad();
        o.recentre = facts.tilt->canRecentre();
    }
    if (facts.reading) {
        o.haveReading = true;
        o.x = facts.reading->x, o.y = facts.reading->y, o.z = facts.reading->z;
    }
    o.sound = facts.sound;
    o.soundMissing = facts.soundMissing;
    o.networkFingers = OscGate::kFingers;
    if (o.soundMissing) {
        // Nothing plays: the gate says so, and the scope and the spectrum stay empty rather
        // than hold the last picture.
        for (VoiceReadoutField& field : o.readout)
            if (field.caption == "gate") field.value = "no sound";
    } else {
        // The newest output: the scope's 20 ms from a rising zero crossing, the spectrum of
        // the last 93 ms. A window that draws slowly just sees later samples; the render never
        // waits for it.
        pictures.show(o);
    }
    if (facts.recorder && facts.recorder->isOpen())
        o.recording = facts.recorder->failed() ? "recording stopped: " + facts.recorder->failure()
                                               : "\xE2\x97\x8F recording " + facts.recorder->path();
    std::string keys;
    const auto key = [&keys](const char* what) { keys += std::string(keys.empty() ? "" : " \xC2\xB7 ") + what; };
    if (o.tiltPad) key("arrows tilt");
    if (o.recentre) key("C centre");
    if (facts.playingKeys) {
        if (facts.window && facts.window->viewWithIdentifier("trigger")) key("Space trigger");
        key("D output device");
        key("Esc/Q close");
    }
    o.hint = keys;
    return o;
}
