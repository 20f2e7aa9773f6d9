// How the live device notices that its stream died (a watchdog thread: no callback for
// kSilenceForDeath) and what a dead JACK server's client needs: RtAudio closes it from a thread
// of its own, which nobody can wait for and which holds JACK's locks until it ends. Inside the
// devices only; the rest is LiveDevice's own (watch, noteDeath) in live_device_death.cpp.
#pragma once

#include <memory>

class RtAudio;

// While a lost server's client is still closing, JACK is left alone (other APIs are tried).
// Main thread or the watchdog's.
bool jackStillClosing();
// Takes a dead JACK stream's object over for good when it is one (true): destroying it would
// race with RtAudio's own close. Main thread.
bool abandonDeadJackStream(std::unique_ptr<RtAudio>& audio);
