// What the unit played, for whoever wants to look at it (a scope, a spectrum, a spectrogram):
// a lock-free single-producer ring of the output's left channel as floats (full scale 1.0).
// The render thread writes every slice into it after the render and never waits; a reader
// copies out what it wants at its own pace, and a reader that falls a whole ring behind only
// misses samples (it learns how many), it never holds the writer back.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

class AudioSampleRing {
public:
    // A power of two: about 1.5 s at 44100 Hz, more than any one read of the hosts.
    static constexpr std::size_t kCapacity = std::size_t{1} << 16;

    // Appends `count` samples. One writer at a time. Any thread; callback-safe (no allocation,
    // lock or system call; wait-free).
    void write(const float* samples, std::size_t count);
    // The same, from 8.24 fixed-point samples. Callback-safe.
    void writeFixed(const std::int32_t* samples, std::size_t count);

    // Samples written so far (the position one past the newest). Any thread; callback-safe.
    std::uint64_t written() const { return m_written.load(std::memory_order_acquire); }

    // Copies the samples from position `from` on, at most `count` of them, into `out`; returns
    // how many it copied and sets `first` to the position of the first one copied. Samples the
    // writer has already overwritten are skipped (`first` > `from` then). Any number of readers,
    // any thread; callback-safe, but meant for the main thread.
    std::size_t read(std::uint64_t from, float* out, std::size_t count, std::uint64_t& first) const;
    // The newest `count` samples (fewer while fewer were written), oldest first; returns how
    // many. Any thread.
    std::size_t readLatest(float* out, std::size_t count) const;

    // Forgets everything written (tests, and a host that starts a new picture). Only while no
    // one writes or reads.
    void reset();

private:
    static constexpr std::size_t kMask = kCapacity - 1;
    // Each slot on its own atomic: a reader may look at a slot while the writer overwrites
    // it. Release stores and acquire loads cost what plain ones do on x86.
    std::atomic<float> m_samples[kCapacity]{};
    // The writer claims a stretch before it overwrites it and publishes it after: a reader
    // keeps only what no claim has reached since it looked (a sequence lock over positions).
    std::atomic<std::uint64_t> m_claimed{0};
    std::atomic<std::uint64_t> m_written{0};
};

// The ring the remote I/O unit fills, off until a reader turns it on (a headless render that
// draws nothing pays nothing). Any thread; callback-safe.
AudioSampleRing& AudioOutputTap();
void AudioOutputTapSetEnabled(bool enabled);
bool AudioOutputTapEnabled();
