#include "screen_description.h"

#include "json_writer.h"
#include "signal_view.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

constexpr ScreenColour kBars{12, 12, 14};
constexpr ScreenColour kSurface{28, 36, 48};
constexpr ScreenColour kGrid{38, 48, 63};
constexpr ScreenColour kText{240, 240, 240};
constexpr ScreenColour kDim{150, 160, 175};
constexpr ScreenColour kWarning{255, 110, 90};
constexpr ScreenColour kTrackOff{88, 92, 100};
constexpr ScreenColour kTrackOn{52, 199, 89};
constexpr ScreenColour kAccent{10, 132, 255};
constexpr ScreenColour kKnob{250, 250, 250};
constexpr ScreenColour kButton{52, 64, 82};
constexpr ScreenColour kButtonLit{10, 132, 255};
constexpr ScreenColour kPad{44, 54, 70};
constexpr ScreenColour kBand{20, 26, 35};
constexpr ScreenColour kTrace{120, 220, 160};
constexpr ScreenColour kFinger{235, 240, 250};
constexpr ScreenColour kFingerHalo{90, 110, 140};
constexpr ScreenColour kFingerMid{160, 175, 200};

CGRect offsetRect(CGRect rect, CGPoint by)
{
    return CGRectMake(rect.origin.x + by.x, rect.origin.y + by.y, rect.size.width, rect.size.height);
}

class Builder {
public:
    Builder(ScreenDescription& d, const ScreenTextFits& fits) : m_d(d), m_fits(fits) {}

    void rect(CGRect r, ScreenColour c) { box(ScreenShape::Kind::Rect, r, c); }
    void roundRect(CGRect r, float radius, ScreenColour c) { box(ScreenShape::Kind::RoundRect, r, c).r = radius; }
    void circle(CGPoint centre, float radius, ScreenColour c)
    {
        ScreenShape& s = add(ScreenShape::Kind::Circle, c);
        s.x = centre.x, s.y = centre.y, s.r = radius;
    }
    void text(const std::string& t, float points, ScreenColour c, CGRect r, bool centred)
    {
        if (t.empty()) return;
        ScreenShape& s = box(ScreenShape::Kind::Text, r, c);
        s.text = t, s.size = points, s.centred = centred;
    }
    ScreenShape& add(ScreenShape::Kind kind, ScreenColour c)
    {
        ScreenShape& s = m_d.shapes.emplace_back();
        s.kind = kind, s.colour = c;
        return s;
    }
    void end(ScreenSection section) { m_d.sectionEnd[static_cast<std::size_t>(section)] = m_d.shapes.size(); }

    void view(const ScreenViews::View& view);
    void overlay(const HostOverlay& o);
    void readout(const std::vector<VoiceReadoutField>& fields);
    void scope(const std::vector<float>& samples);
    void spectrum(const HostOverlay& o);
    void fingers(const ScreenViews& views, long networkFingers);

private:
    ScreenShape& box(ScreenShape::Kind kind, CGRect r, ScreenColour c)
    {
        ScreenShape& s = add(kind, c);
        s.x = r.origin.x, s.y = r.origin.y, s.w = r.size.width, s.h = r.size.height;
        return s;
    }
    void surface(CGRect rect);
    void toggle(const ScreenViews::View& control);
    void slider(const ScreenViews::View& control);
    void button(const ScreenViews::View& control);

    ScreenDescription& m_d;
    const ScreenTextFits& m_fits;
};

void readView(UIView* view, CGPoint parentOrigin, ScreenViews& out)
{
    if (view->isHidden()) return;
    const CGRect rect = offsetRect(view->frame(), parentOrigin);
    using Kind = ScreenViews::View::Kind;
    const auto add = [&](Kind kind) -> ScreenViews::View& {
        ScreenViews::View& v = out.views.emplace_back();
        v.kind = kind, v.rect = rect;
        return v;
    };
    if (dynamic_cast<UIWindow*>(view)) {
        // The window itself is the screen; its frame is the screen's.
    } else if (auto* s = dynamic_cast<UISwitch*>(view)) {
        ScreenViews::View& v = add(Kind::Switch);
        v.on = s->isOn(), v.highlighted = s->isHighlighted();
    } else if (auto* s = dynamic_cast<UISlider*>(view)) {
        ScreenViews::View& v = add(Kind::Slider);
        v.highlighted = s->isHighlighted();
        v.value = s->value(), v.minimum = s->minimumValue(), v.maximum = s->maximumValue();
    } else if (auto* b = dynamic_cast<UIButton*>(view)) {
        ScreenViews::View& v = add(Kind::Button);
        v.highlighted = b->isHighlighted();
        if (b->title()) v.text = b->title()->UTF8String();
    } else if (auto* l = dynamic_cast<UILabel*>(view)) {
        if (l->text()) add(Kind::Label).text = l->text()->UTF8String();
    } else if (view->accessibilityIdentifier() == "myView") {
        add(Kind::Surface);
    }
    const CGPoint origin = dynamic_cast<UIWindow*>(view) ? parentOrigin : rect.origin;
    for (UIView* sub : view->subviews()) readView(sub, origin, out);
}

void Builder::view(const ScreenViews::View& v)
{
    using Kind = ScreenViews::View::Kind;
    switch (v.kind) {
    case Kind::Surface: surface(v.rect); break;
    case Kind::Switch: toggle(v); break;
    case Kind::Slider: slider(v); break;
    case Kind::Button: button(v); break;
    case Kind::Label: text(v.text, 20, kText, v.rect, true); break;
    }
}

// The playing surface, with a faint grid every 40 points: a finger's offsets in Hz are its
// coordinates there.
void Builder::surface(CGRect rect)
{
    this->rect(rect, kSurface);
    for (float x = 40; x < rect.size.width; x += 40)
        this->rect(CGRectMake(rect.origin.x + x, rect.origin.y, 1, rect.size.height), kGrid);
    for (float y = 40; y < rect.size.height; y += 40)
        this->rect(CGRectMake(rect.origin.x, rect.origin.y + y, rect.size.width, 1), kGrid);
}

void Builder::toggle(const ScreenViews::View& control)
{
    const CGRect rect = control.rect;
    // A pill of 51 x 31 points at the left of the control's frame, centred on its height.
    const float w = std::min(51.0f, rect.size.width), h = std::min(31.0f, rect.size.height);
    const CGRect pill = CGRectMake(rect.origin.x, rect.origin.y + (rect.size.height - h) / 2, w, h);
    roundRect(pill, h / 2, control.on ? kTrackOn : kTrackOff);
    const float r = h / 2 - 2;
    const float cx = control.on ? pill.origin.x + w - h / 2 : pill.origin.x + h / 2;
    circle(CGPointMake(cx, pill.origin.y + h / 2), r, control.highlighted ? kDim : kKnob);
}

void Builder::slider(const ScreenViews::View& control)
{
    const CGRect rect = control.rect;
    const float lo = control.minimum, hi = control.maximum;
    const float fraction = hi > lo ? (control.value - lo) / (hi - lo) : 0.0f;
    // The thumb's centre lies where a finger sets the value: fraction of the frame's width.
    const float thumbX = rect.origin.x + fraction * rect.size.width;
    const float midY = rect.origin.y + rect.size.height / 2;
    roundRect(CGRectMake(rect.origin.x, midY - 2, rect.size.width, 4), 2, kTrackOff);
    roundRect(CGRectMake(rect.origin.x, midY - 2, thumbX - rect.origin.x, 4), 2, kAccent);
    const float r = std::min(12.0f, rect.size.height / 2);
    circle(CGPointMake(thumbX, midY), r, control.highlighted ? kDim : kKnob);
    char value[32];
    std::snprintf(value, sizeof value, "%.2f", control.value);
    const bool right = fraction < 0.6f;  // the number stays clear of the thumb
    const CGRect box = right ? CGRectMake(thumbX + r + 2, rect.origin.y, 60, midY - 2 - rect.origin.y)
                             : CGRectMake(thumbX - r - 40, rect.origin.y, 38, midY - 2 - rect.origin.y);
    text(value, 10, kDim, box, false);
}

void Builder::button(const ScreenViews::View& control)
{
    roundRect(control.rect, 10, control.highlighted ? kButtonLit : kButton);
    text(control.text, 18, kText, control.rect, true);
}

void Builder::overlay(const HostOverlay& o)
{
    float y = 72;
    const auto line = [&](const std::string& s, ScreenColour colour) {
        if (s.empty()) return;
        text(s, 11, colour, CGRectMake(8, y, 232, 15), false);
        y += 15;
    };
    line(o.tiltSource, kDim);
    if (o.haveReading) {
        char reading[96];
        std::snprintf(reading, sizeof reading, "x %+.2f  y %+.2f  z %+.2f g", o.x, o.y, o.z);
        line(reading, kDim);
    }
    // A warning is read to its end: wrapped beside the tilt pad, down to the scope.
    if (o.soundMissing) {
        for (const std::string& part : wrapScreenText(o.sound, 11, 232, m_fits))
            if (y + 15 <= screen::scopeRect().origin.y) line(part, kWarning);
    } else {
        // A device's name and what D said beside it may take two lines.
        for (const std::string& part : wrapScreenText(o.sound, 11, 232, m_fits)) line(part, kDim);
    }
    line(o.recording, kWarning);

    if (o.tiltPad) {
        const CGRect pad = screen::tiltPadRect();
        roundRect(pad, 8, kPad);
        const CGPoint c = CGPointMake(pad.origin.x + pad.size.width / 2, pad.origin.y + pad.size.height / 2);
        rect(CGRectMake(c.x - 0.5f, pad.origin.y + 4, 1, pad.size.height - 8), kGrid);
        rect(CGRectMake(pad.origin.x + 4, c.y - 0.5f, pad.size.width - 8, 1), kGrid);
        const float reach = pad.size.width / 2 - 6;
        const float dx = o.haveReading ? static_cast<float>(o.x) : 0,
                    dy = o.haveReading ? static_cast<float>(o.y) : 0;
        circle(CGPointMake(c.x + dx * reach, c.y - dy * reach), 5, kAccent);
    }
    if (o.recentre) {
        const CGRect button = screen::recentreRect();
        roundRect(button, 6, kPad);
        text(o.recentreTitle, 10, kText, button, true);
    }
    // The keys, on two lines when they do not fit on one (above the switch and the slider).
    const std::vector<std::string> keys = wrapScreenText(o.hint, 10, 312, m_fits, " \xC2\xB7 ");
    for (std::size_t i = 0; i < keys.size() && i < 2; ++i)
        text(keys[i], 10, kDim, CGRectMake(0, (keys.size() > 1 ? 337.0f : 340.0f) + 13.0f * i, 320, 16), true);
}

// The readout's fields (three, four with a gate) side by side across the top: a small caption
// over each value.
void Builder::readout(const std::vector<VoiceReadoutField>& fields)
{
    if (fields.empty()) return;
    const CGRect r = screen::readoutRect();
    const float w = r.size.width / static_cast<float>(fields.size());
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const float x = r.origin.x + w * static_cast<float>(i);
        text(fields[i].caption, 8, kDim, CGRectMake(x, r.origin.y, w, 10), true);
        text(fields[i].value, 12, kText, CGRectMake(x, r.origin.y + 10, w, 17), true);
    }
}

// The waveform across the band, full scale filling its height.
void Builder::scope(const std::vector<float>& samples)
{
    const CGRect r = screen::scopeRect();
    roundRect(r, 4, kBand);
    rect(CGRectMake(r.origin.x + 4, r.origin.y + r.size.height / 2, r.size.width - 8, 1), kGrid);
    if (samples.size() < 2) return;
    const float mid = r.origin.y + r.size.height / 2, reach = r.size.height / 2 - 3;
    ScreenShape& line = add(ScreenShape::Kind::Polyline, kTrace);
    line.points.resize(2 * samples.size());
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const float x = r.origin.x + 2 +
                        (r.size.width - 4) * static_cast<float>(i) / static_cast<float>(samples.size() - 1);
        const float v = std::clamp(samples[i], -1.0f, 1.0f);
        line.points[2 * i] = x;
        line.points[2 * i + 1] = mid - v * reach;
    }
}

// One bar per band, its height the level (90 dB of range), with a few frequencies marked.
void Builder::spectrum(const HostOverlay& o)
{
    const CGRect r = screen::spectrumRect();
    roundRect(r, 4, kBand);
    const double low = o.spectrumLowHz, high = o.spectrumHighHz;
    const float labelH = 9;
    const float floor = r.origin.y + r.size.height - labelH, height = r.size.height - labelH - 3;
    for (double hz : {100.0, 1000.0, 10000.0}) {
        const float x =
            r.origin.x + 2 + static_cast<float>(std::log(hz / low) / std::log(high / low)) * (r.size.width - 4);
        rect(CGRectMake(x, r.origin.y + 3, 1, height), kGrid);
        text(hz >= 1000 ? std::to_string(static_cast<int>(hz / 1000)) + "k" : std::to_string(static_cast<int>(hz)), 7,
             kDim, CGRectMake(x - 15, floor, 30, labelH), true);
    }
    if (o.spectrum.empty()) return;
    ScreenShape& bars = box(ScreenShape::Kind::Bars, CGRectMake(r.origin.x + 2, r.origin.y + 3, r.size.width - 4, height),
                            kAccent);
    bars.points.resize(o.spectrum.size());
    for (std::size_t b = 0; b < o.spectrum.size(); ++b) bars.points[b] = levelShade(o.spectrum[b]);
}

// Every finger down on the playing surface (a finger on a control shows on the control): a
// soft disc with its number. The one finger that sets the offsets, when it is the only one
// down, wears a ring in the accent colour; a second finger anywhere takes the ring away, as
// the glide stops.
void Builder::fingers(const ScreenViews& views, long networkFingers)
{
    const bool gliding = views.gliding;
    for (const ScreenViews::Finger& finger : views.fingers) {
        const CGPoint p = finger.at;
        const float r = screen::kFingerRadius;
        if (gliding) circle(p, r + 3, kAccent);
        // Soft: a halo, then the disc, lighter towards the middle.
        circle(p, r, kFingerHalo);
        circle(p, r * 0.8f, kFingerMid);
        circle(p, r * 0.55f, kFinger);
        // A network finger by its sender's number: a label of ten digits would cover the lines
        // under the label.
        const long number = finger.number;
        const long shown = networkFingers > 0 && number >= networkFingers ? number - networkFingers : number;
        text(std::to_string(shown), 11, gliding ? kAccent : kText, CGRectMake(p.x + r + 3, p.y - r - 2, 24, 14),
             false);
    }
}

void colour(std::string& out, ScreenColour c)
{
    char s[16];
    std::snprintf(s, sizeof s, "\"#%02x%02x%02x\"", c.r, c.g, c.b);
    out += s;
}

}  // namespace

std::vector<std::string> wrapScreenText(const std::string& s, float points, float width, const ScreenTextFits& fits,
                                        const std::string& separator)
{
    std::vector<std::string> lines;
    std::string current;
    std::size_t at = 0;
    while (at < s.size()) {
        const std::size_t end = std::min(s.find(separator, at), s.size());
        const std::string word = s.substr(at, end - at);
        at = end + separator.size();
        const std::string wider = current.empty() ? word : current + separator + word;
        if (current.empty() || !fits || fits(wider, points, width)) {
            current = wider;
        } else {
            lines.push_back(current);
            current = word;
        }
    }
    if (!current.empty()) lines.push_back(current);
    return lines;
}

void readScreenViews(UIView* window, ScreenViews& out)
{
    out.views.clear();
    out.fingers.clear();
    out.gliding = false;
    if (!window) return;
    readView(window, CGPointMake(0, 0), out);
    auto* w = dynamic_cast<UIWindow*>(window);
    if (!w) return;
    out.gliding = w->fingersDown() == 1;
    // A finger on a control shows on the control.
    for (const auto& [number, touch] : w->fingers())
        if (touch->view() && touch->view()->accessibilityIdentifier() == "myView")
            out.fingers.push_back({number, touch->locationInView(nullptr)});
}

ScreenDescription describeScreen(UIView* window, const HostOverlay& overlay, const ScreenTextFits& fits)
{
    ScreenViews views;
    readScreenViews(window, views);
    return describeScreen(views, overlay, fits);
}

ScreenDescription describeScreen(const ScreenViews& views, const HostOverlay& overlay, const ScreenTextFits& fits)
{
    ScreenDescription d;
    d.background = kBars;
    Builder b(d, fits);
    for (const ScreenViews::View& v : views.views) b.view(v);
    b.end(ScreenSection::Views);
    b.overlay(overlay);
    b.end(ScreenSection::Host);
    b.readout(overlay.readout);
    b.end(ScreenSection::Readout);
    b.scope(overlay.scope);
    b.end(ScreenSection::Scope);
    b.spectrum(overlay);
    b.end(ScreenSection::Spectrum);
    b.fingers(views, overlay.networkFingers);
    b.end(ScreenSection::Fingers);
    return d;
}

std::string ScreenDescription::json() const
{
    std::string out = "{\"background\":";
    colour(out, background);
    out += ",\"sections\":[";
    for (std::size_t i = 0; i < sectionEnd.size(); ++i) {
        if (i) out += ',';
        jsonNumber(out, static_cast<double>(sectionEnd[i]));
    }
    out += "],\"shapes\":[";
    const auto nums = [&out](std::initializer_list<float> values) {
        for (float v : values) {
            out += ',';
            jsonNumber(out, v);
        }
    };
    const auto list = [&out](const std::vector<float>& values) {
        out += '[';
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (i) out += ',';
            jsonNumber(out, values[i]);
        }
        out += ']';
    };
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        const ScreenShape& s = shapes[i];
        if (i) out += ',';
        switch (s.kind) {
        case ScreenShape::Kind::Rect:
            out += "[\"rect\"";
            nums({s.x, s.y, s.w, s.h});
            break;
        case ScreenShape::Kind::RoundRect:
            out += "[\"round\"";
            nums({s.x, s.y, s.w, s.h, s.r});
            break;
        case ScreenShape::Kind::Circle:
            out += "[\"circle\"";
            nums({s.x, s.y, s.r});
            break;
        case ScreenShape::Kind::Polyline:
            out += "[\"line\",";
            colour(out, s.colour);
            out += ',';
            list(s.points);
            out += ']';
            continue;
        case ScreenShape::Kind::Text:
            out += "[\"text\",";
            jsonString(out, s.text);
            nums({s.size});
            out += ',';
            colour(out, s.colour);
            nums({s.x, s.y, s.w, s.h});
            out += s.centred ? ",\"centre\"]" : ",\"left\"]";
            continue;
        case ScreenShape::Kind::Bars:
            out += "[\"bars\"";
            nums({s.x, s.y, s.w, s.h});
            out += ',';
            colour(out, s.colour);
            out += ',';
            list(s.points);
            out += ']';
            continue;
        }
        out += ',';
        colour(out, s.colour);
        out += ']';
    }
    out += "]}";
    return out;
}
