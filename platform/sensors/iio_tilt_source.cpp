// The Linux IIO accelerometer as a tilt source.
#include "iio_tilt_source.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <Foundation/Foundation.h>
#include <Foundation/NSLogText.h>

namespace {

namespace fs = std::filesystem;

// Standard gravity: IIO gives m/s^2, the toolkit g.
constexpr double kStandardGravity = 9.80665;
const char* const kAxes[3] = {"x", "y", "z"};

std::optional<std::string> readFirstLine(const std::string& path)
{
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line;
    std::getline(in, line);
    if (in.bad()) return std::nullopt;
    return line;
}

std::optional<double> readNumber(const std::string& path)
{
    std::optional<std::string> text = readFirstLine(path);
    if (!text) return std::nullopt;
    char* end = nullptr;
    double value = std::strtod(text->c_str(), &end);
    if (end == text->c_str()) return std::nullopt;
    return value;
}

bool isAccelerometer(const fs::path& dir)
{
    std::error_code ec;
    for (const char* axis : kAxes)
        if (!fs::exists(dir / (std::string("in_accel_") + axis + "_raw"), ec)) return false;
    return true;
}

// The per-channel attribute if there is one, else the shared one.
std::optional<double> channelAttribute(const std::string& dir, const char* axis, const char* attribute)
{
    if (auto v = readNumber(dir + "/in_accel_" + axis + "_" + attribute)) return v;
    return readNumber(dir + "/in_accel_" + attribute);
}

}  // namespace

std::optional<std::string> IioTiltSource::find(const std::string& root)
{
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
        if (isAccelerometer(it->path())) candidates.push_back(it->path());
    if (candidates.empty()) return std::nullopt;
    // iio:device2 before iio:device10.
    std::sort(candidates.begin(), candidates.end(), [](const fs::path& a, const fs::path& b) {
        std::string x = a.filename().string(), y = b.filename().string();
        return x.size() != y.size() ? x.size() < y.size() : x < y;
    });
    // A device named as an accelerometer goes before a combined sensor that also has the
    // channels (an IMU's accelerometer part).
    for (const fs::path& dir : candidates) {
        std::string name = readFirstLine((dir / "name").string()).value_or("");
        if (name.find("accel") != std::string::npos) return dir.string();
    }
    return candidates.front().string();
}

IioTiltSource::IioTiltSource(const std::string& root)
{
    std::optional<std::string> device = find(root);
    if (!device) {
        reportOnce("no accelerometer under " + root);
        return;
    }
    open(*device);
}

void IioTiltSource::open(const std::string& device)
{
    m_device = device;
    // Shown only, in the log and the window.
    m_deviceName = NSLogEscaped(readFirstLine(device + "/name").value_or(fs::path(device).filename().string()));
    for (int i = 0; i < 3; ++i) {
        Channel& c = m_channels[i];
        c.rawPath = device + "/in_accel_" + kAxes[i] + "_raw";
        c.scale = channelAttribute(device, kAxes[i], "scale").value_or(1.0);
        c.offset = channelAttribute(device, kAxes[i], "offset").value_or(0.0);
    }
    // "x1, y1, z1; x2, y2, z2; x3, y3, z3": row i gives device axis i from the sensor's axes.
    std::optional<std::string> matrix = readFirstLine(device + "/in_accel_mount_matrix");
    if (!matrix) matrix = readFirstLine(device + "/mount_matrix");
    if (matrix) {
        std::array<std::array<double, 3>, 3> m{};
        std::string text = *matrix;
        std::replace(text.begin(), text.end(), ',', ' ');
        std::replace(text.begin(), text.end(), ';', ' ');
        std::istringstream in(text);
        bool ok = true;
        for (auto& row : m)
            for (double& v : row) ok = ok && static_cast<bool>(in >> v);
        if (ok)
            m_mount = m;
        else
            NSLog(NSSTR("IIO accelerometer %s: mount matrix \"%s\" not understood; axes as read"),
                  m_deviceName.c_str(), NSLogEscaped(*matrix).c_str());
    }
}

std::string IioTiltSource::name() const
{
    if (m_device.empty()) return "IIO accelerometer (none)";
    return "IIO accelerometer " + m_deviceName + " (" + NSLogEscaped(fs::path(m_device).filename().string()) + ")";
}

void IioTiltSource::reportOnce(const std::string& what)
{
    if (m_reported) return;
    m_reported = true;
    NSLog(NSSTR("IIO accelerometer: %s; no readings"), what.c_str());
}

bool IioTiltSource::read(double& x, double& y, double& z)
{
    if (m_device.empty()) return false;
    double sensor[3];
    for (int i = 0; i < 3; ++i) {
        errno = 0;
        std::optional<double> raw = readNumber(m_channels[i].rawPath);
        if (!raw) {
            int error = errno;
            reportOnce("cannot read " + m_channels[i].rawPath + " (" +
                       (error ? std::strerror(error) : "not a number") + ")");
            return false;
        }
        sensor[i] = (*raw + m_channels[i].offset) * m_channels[i].scale;
    }
    double device[3];
    for (int r = 0; r < 3; ++r)
        device[r] = m_mount[r][0] * sensor[0] + m_mount[r][1] * sensor[1] + m_mount[r][2] * sensor[2];
    // IIO reports the reaction to gravity (flat face up: z = +9.8); the toolkit reports the
    // acceleration itself (flat face up: z = -1 g), so the sign turns.
    x = -device[0] / kStandardGravity;
    y = -device[1] / kStandardGravity;
    z = -device[2] / kStandardGravity;
    return true;
}
