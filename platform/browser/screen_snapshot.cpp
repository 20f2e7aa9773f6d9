#include "screen_snapshot.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "visuals/output_pictures.h"

namespace {

// Tells an older module's bytes (a page half updated) from these.
constexpr std::uint32_t kMagic = 0x746b7302;

class Packer {
public:
    explicit Packer(std::vector<std::uint8_t>& out) : m_out(out) { m_out.clear(); }

    template <class T>
    void put(const T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        raw(&v, sizeof v);
    }
    void put(const std::string& s)
    {
        put(static_cast<std::uint32_t>(s.size()));
        raw(s.data(), s.size());
    }
    void put(const std::vector<float>& v)
    {
        put(static_cast<std::uint32_t>(v.size()));
        raw(v.data(), v.size() * sizeof(float));
    }

private:
    void raw(const void* p, std::size_t n)
    {
        const auto* b = static_cast<const std::uint8_t*>(p);
        m_out.insert(m_out.end(), b, b + n);
    }
    std::vector<std::uint8_t>& m_out;
};

class Unpacker {
public:
    Unpacker(const std::uint8_t* bytes, std::size_t size) : m_at(bytes), m_end(bytes + size) {}

    template <class T>
    bool get(T& v)
    {
        static_assert(std::is_trivially_copyable_v<T>);
        return raw(&v, sizeof v);
    }
    bool get(bool& v)
    {
        std::uint8_t b = 0;
        if (!get<std::uint8_t>(b) || b > 1) return false;
        v = b != 0;
        return true;
    }
    bool get(std::string& s)
    {
        std::uint32_t n = 0;
        if (!get(n) || n > left()) return false;
        s.assign(reinterpret_cast<const char*>(m_at), n);
        m_at += n;
        return true;
    }
    bool get(std::vector<float>& v)
    {
        std::uint32_t n = 0;
        if (!get(n) || n > left() / sizeof(float)) return false;
        v.resize(n);
        return raw(v.data(), n * sizeof(float));
    }
    bool count(std::uint32_t& n, std::size_t each)
    {
        return get(n) && n <= left() / each;
    }
    bool done() const { return m_at == m_end; }

private:
    std::size_t left() const { return static_cast<std::size_t>(m_end - m_at); }
    bool raw(void* p, std::size_t n)
    {
        if (n > left()) return false;
        std::memcpy(p, m_at, n);
        m_at += n;
        return true;
    }
    const std::uint8_t* m_at;
    const std::uint8_t* m_end;
};

struct PackedView {
    std::uint8_t kind;
    std::uint8_t on, highlighted;
    float x, y, w, h, value, minimum, maximum;
};

struct PackedFinger {
    std::int32_t number;
    float x, y;
};

}  // namespace

void packScreenSnapshot(const ScreenSnapshot& s, std::vector<std::uint8_t>& out)
{
    Packer p(out);
    p.put(kMagic);
    p.put(s.state);
    p.put(static_cast<std::uint32_t>(s.views.views.size()));
    for (const ScreenViews::View& v : s.views.views) {
        p.put(PackedView{static_cast<std::uint8_t>(v.kind), v.on, v.highlighted, static_cast<float>(v.rect.origin.x),
                         static_cast<float>(v.rect.origin.y), static_cast<float>(v.rect.size.width),
                         static_cast<float>(v.rect.size.height), v.value, v.minimum, v.maximum});
        p.put(v.text);
    }
    p.put(static_cast<std::uint32_t>(s.views.fingers.size()));
    for (const ScreenViews::Finger& f : s.views.fingers)
        p.put(PackedFinger{static_cast<std::int32_t>(f.number), static_cast<float>(f.at.x), static_cast<float>(f.at.y)});
    p.put(static_cast<std::uint8_t>(s.views.gliding));
    p.put(s.host.tiltSource);
    p.put(static_cast<std::uint8_t>(s.host.haveReading));
    p.put(s.host.x);
    p.put(s.host.y);
    p.put(s.host.z);
    p.put(static_cast<std::uint8_t>(s.host.tiltPad));
    p.put(static_cast<std::uint8_t>(s.haveVoice));
    p.put(s.voice);
    p.put(s.label);
    p.put(static_cast<std::uint8_t>(s.wholeSamples));
    p.put(s.samples);
}

bool unpackScreenSnapshot(const std::uint8_t* bytes, std::size_t size, ScreenSnapshot& s)
{
    Unpacker u(bytes, size);
    std::uint32_t magic = 0, n = 0;
    if (!u.get(magic) || magic != kMagic || !u.get(s.state)) return false;
    if (!u.count(n, sizeof(PackedView))) return false;
    s.views.views.resize(n);
    for (ScreenViews::View& v : s.views.views) {
        PackedView packed{};
        if (!u.get(packed) || packed.kind > static_cast<std::uint8_t>(ScreenViews::View::Kind::Label) ||
            !u.get(v.text))
            return false;
        v.kind = static_cast<ScreenViews::View::Kind>(packed.kind);
        v.on = packed.on != 0, v.highlighted = packed.highlighted != 0;
        v.rect = CGRectMake(packed.x, packed.y, packed.w, packed.h);
        v.value = packed.value, v.minimum = packed.minimum, v.maximum = packed.maximum;
    }
    if (!u.count(n, sizeof(PackedFinger))) return false;
    s.views.fingers.resize(n);
    for (ScreenViews::Finger& f : s.views.fingers) {
        PackedFinger packed{};
        if (!u.get(packed)) return false;
        f.number = packed.number;
        f.at = CGPointMake(packed.x, packed.y);
    }
    return u.get(s.views.gliding) && u.get(s.host.tiltSource) && u.get(s.host.haveReading) && u.get(s.host.x) &&
           u.get(s.host.y) && u.get(s.host.z) && u.get(s.host.tiltPad) && u.get(s.haveVoice) && u.get(s.voice) &&
           u.get(s.label) && u.get(s.wholeSamples) && u.get(s.samples) &&
           (s.wholeSamples ? s.samples.size() == OutputPictures::kSpectrumFrames
                           : s.samples.size() <= OutputPictures::kSpectrumFrames) &&
           u.done();
}

void joinSnapshotSamples(ScreenSnapshot& s, std::vector<float>& history)
{
    constexpr std::size_t n = OutputPictures::kSpectrumFrames;
    if (s.wholeSamples) {
        history = s.samples;
    } else {
        history.resize(n);
        const std::size_t fresh = std::min(s.samples.size(), n);
        std::copy(history.begin() + static_cast<std::ptrdiff_t>(fresh), history.end(), history.begin());
        std::copy(s.samples.end() - static_cast<std::ptrdiff_t>(fresh), s.samples.end(),
                  history.end() - static_cast<std::ptrdiff_t>(fresh));
        s.samples = history;
        s.wholeSamples = true;
    }
}
