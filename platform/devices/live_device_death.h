// How the live device notices that its stream died (a watchdog thread: JACK's shutdown
// callback, or no callback for kSilenceForDeath) and follows a JACK period that changed, and
// what a dead JACK server's client needs: nothing more done with it, ever. Inside the devices
// only; the rest is LiveDevice's own (watch, noteDeath) in live_device_death.cpp.
#pragma once

#include <memory>

class LiveJackStream;

// Takes a dead JACK stream over for good: closing its client, or freeing what JACK's threads
// may still point at, would crash in libjack. Main thread.
void abandonDeadJackStream(std::unique_ptr<LiveJackStream>& stream);
