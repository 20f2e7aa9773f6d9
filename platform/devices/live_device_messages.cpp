#include "live_device_messages.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <mutex>
#include <streambuf>

#include <unistd.h>

#include <alsa/asoundlib.h>
#include <jack/jack.h>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

#include "live_device.h"

namespace {

bool g_libraryMessagesHidden = false;
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
void quietJack(const char*) {}
// Shown as they are, but for their control bytes: a JACK port's name is anyone's text.
void printJack(const char* message) { std::fprintf(stderr, "%s\n", NSLogLineText(message).c_str()); }

// RtAudio's own lines on std::cerr (a JACK server that shuts the client down is told there,
// not through the error callback), and RtMidi's (a MIDI port made without a JACK server):
// dropped, with the blank lines around them, unless asked for; the device and the MIDI port
// say themselves what happened. Any other text goes on to standard error.
class LibraryLineFilter final : public std::streambuf {
protected:
    int overflow(int c) override
    {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        std::lock_guard<std::mutex> lock(m_mutex);
        put(static_cast<char>(c));
        return c;
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::streamsize i = 0; i < n; i++) put(s[i]);
        return n;
    }

private:
    void put(char c)
    {
        m_line += c;
        if (c != '\n') return;
        if (m_line != "\n" && !fromLibrary(m_line)) {
            const char* p = m_line.data();
            std::size_t left = m_line.size();
            while (left > 0) {
                const ssize_t w = ::write(STDERR_FILENO, p, left);
                if (w <= 0) break;
                p += w;
                left -= static_cast<std::size_t>(w);
            }
        }
        m_line.clear();
    }
    // RtAudio's lines begin with its API classes (RtApiJack::...), RtMidi's with its own
    // (MidiOutJack::..., MidiInAlsa::..., RtMidiOut::...).
    static bool fromLibrary(const std::string& line)
    {
        return line.rfind("RtApi", 0) == 0 || line.rfind("RtMidi", 0) == 0 || line.rfind("MidiIn", 0) == 0 ||
               line.rfind("MidiOut", 0) == 0;
    }
    std::mutex m_mutex;
    std::string m_line;
};

// With --verbose the library's error text is shown as it is; otherwise it is kept (the first
// one that comes, until it is said) for the device's own log line.
constexpr std::size_t kLibraryErrorBytes = 240;
char g_libraryError[kLibraryErrorBytes];
std::atomic<int> g_libraryErrorState{0};  // 0 empty, 1 being written, 2 to be said

}  // namespace

void quieten(RtAudio& audio)
{
    jack_set_error_function(g_libraryMessagesHidden ? quietJack : printJack);
    audio.showWarnings(false);
}

void liveLog(const std::string& line)
{
    NSString* format = NSString::alloc()->initWithCString("%s");
    NSLog(format, line.c_str());
    format->release();
}

void onLibraryError(RtAudioError::Type type, const std::string& text)
{
    if (!g_libraryMessagesHidden) {
        std::fprintf(stderr, "%s\n", text.c_str());  // maybe on the render thread: nothing made here
        return;
    }
    if (type == RtAudioError::WARNING || type == RtAudioError::DEBUG_WARNING) return;
    int empty = 0;
    if (!g_libraryErrorState.compare_exchange_strong(empty, 1)) return;
    const std::size_t n = std::min(text.size(), kLibraryErrorBytes - 1);
    std::memcpy(g_libraryError, text.data(), n);
    g_libraryError[n] = 0;
    g_libraryErrorState.store(2);
}

void sayLibraryError()
{
    if (g_libraryErrorState.load() != 2) return;
    liveLog(std::string("LiveDevice: the sound library reports: ") + g_libraryError);
    g_libraryErrorState.store(0);
}

void forgetLibraryError()
{
    int kept = 2;
    g_libraryErrorState.compare_exchange_strong(kept, 0);
}

void LiveDevice::hideLibraryMessages()
{
    g_libraryMessagesHidden = true;
    // Never destroyed: std::cerr is flushed after every static object has gone.
    static auto* s_filter = new LibraryLineFilter;
    std::cerr.flush();
    std::cerr.rdbuf(s_filter);
    snd_lib_error_set_handler(quietAlsa);
    jack_set_error_function(quietJack);
    jack_set_info_function(quietJack);
}
