// The live device's words and the sound libraries' own: tonkel's log lines, RtAudio's, ALSA's
// and JACK's messages quieted or passed on, and RtAudio's error callback, which keeps its text
// in a fixed buffer for the main thread to say. Inside the devices only.
#pragma once

#include <string>

#include <rtaudio/RtAudio.h>

// A line of the device's in the log. Not callback-safe.
void liveLog(const std::string& line);
// Every RtAudio object, once made: its own warnings off (the device says itself what it found),
// and JACK's errors as asked, since RtAudio's JACK back end silences them whenever it is made.
void quieten(RtAudio& audio);
// RtAudio's error callback. It may run on the render thread, and only when a stream fails.
void onLibraryError(RtAudioError::Type type, const std::string& text);
// The library's error kept for the log, said once, in tonkel's words. Not callback-safe.
void sayLibraryError();
// A kept error that belongs to an attempt that fails quietly: gone, so that a later line does
// not give it as the cause of something else.
void forgetLibraryError();
