/*
 * Keeps the newest 65536 samples in a ring addressed by ever-growing positions, where the low 16
 * bits pick the slot. A write claims its positions, stores the samples, then publishes the new
 * end. A read copies what is published and then checks the claim to see which of its samples may
 * have been overwritten meanwhile. The one shared ring and its on/off flag sit at the end; the
 * flag is not consulted by the ring itself.
 */
#include "AudioToolbox/AudioOutputTap.h"

#include <algorithm>

#include "AudioToolbox/AudioFixedPoint.h"

namespace {

template <typename Convert>
void writeRing(std::atomic<std::uint64_t>& claimed, std::atomic<std::uint64_t>& written,
               std::atomic<float>* slots, std::size_t mask, std::size_t capacity, std::size_t count,
               Convert convert)
{
    std::size_t done = 0;
    while (done < count) {
        // At most one ring per round, so a claim never covers a slot twice; of a longer write only
        // the last 65536 samples survive.
        const std::size_t n = std::min(count - done, capacity);
        const std::uint64_t at = written.load(std::memory_order_relaxed);
        // The claim is seen by any reader that sees one of the samples stored after it: each
        // sample is a release store (a plain store on x86 and ARM64's stlr), read by acquire.
        claimed.store(at + n, std::memory_order_relaxed);
        for (std::size_t i = 0; i < n; i++)
            slots[(at + i) & mask].store(convert(done + i), std::memory_order_release);
        written.store(at + n, std::memory_order_release);
        done += n;
    }
}

}  // namespace

void AudioSampleRing::write(const float* samples, std::size_t count)
{
    writeRing(m_claimed, m_written, m_samples, kMask, kCapacity, count,
              [samples](std::size_t i) { return samples[i]; });
}

void AudioSampleRing::writeFixed(const std::int32_t* samples, std::size_t count)
{
    writeRing(m_claimed, m_written, m_samples, kMask, kCapacity, count,
              [samples](std::size_t i) { return fixed824::toFloat(samples[i]); });
}

std::size_t AudioSampleRing::read(std::uint64_t from, float* out, std::size_t count, std::uint64_t& first) const
{
    const std::uint64_t end = m_written.load(std::memory_order_acquire);
    // With 70000 samples written, the oldest still held is 70000 - 65536 = 4464, so an earlier
    // start moves up to it.
    std::uint64_t start = std::max(from, end > kCapacity ? end - kCapacity : 0);
    // A position past the end yields no samples and sets first to the end.
    if (start > end) start = end;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, end - start));
    for (std::size_t i = 0; i < n; i++) out[i] = m_samples[(start + i) & kMask].load(std::memory_order_acquire);
    // Whatever a claim made since reached may hold newer samples: drop it from the front.
    const std::uint64_t claimed = m_claimed.load(std::memory_order_relaxed);
    const std::uint64_t oldestIntact = claimed > kCapacity ? claimed - kCapacity : 0;
    std::size_t lost = 0;
    // If the claim reached 70512 during a copy from 4464, positions below 4976 are suspect and up
    // to 512 samples go.
    if (oldestIntact > start) lost = static_cast<std::size_t>(std::min<std::uint64_t>(n, oldestIntact - start));
    if (lost > 0) std::copy(out + lost, out + n, out);
    first = start + lost;
    return n - lost;
}

std::size_t AudioSampleRing::readLatest(float* out, std::size_t count) const
{
    const std::uint64_t end = written();
    const std::uint64_t from = end > count ? end - count : 0;
    std::uint64_t first = 0;
    return read(from, out, count, first);
}

void AudioSampleRing::reset()
{
    for (auto& s : m_samples) s.store(0.0f, std::memory_order_relaxed);
    m_claimed.store(0, std::memory_order_relaxed);
    m_written.store(0, std::memory_order_release);
}

namespace {
AudioSampleRing s_tap;
std::atomic<bool> s_tapEnabled{false};
}  // namespace

AudioSampleRing& AudioOutputTap()
{
    return s_tap;
}

void AudioOutputTapSetEnabled(bool enabled)
{
    s_tapEnabled.store(enabled, std::memory_order_relaxed);
}

bool AudioOutputTapEnabled()
{
    return s_tapEnabled.load(std::memory_order_relaxed);
}
