// The Linux IIO accelerometer (phones, tablets, convertibles) as a source for the shared
// accelerometer. Reads in_accel_{x,y,z}_raw with scale and offset, turns the sensor's axes
// into the device's with the mount matrix, and converts m/s^2 to g in the phone's convention
// (x to the right, y to the top of the screen, z out of it; flat face up about (0, 0, -1)).
// Main thread only; never on the render path (it reads files).
#pragma once

#include <array>
#include <optional>
#include <string>

#include <UIKit/UIAccelerometer.h>

class IioTiltSource : public UIAccelerometerSource {
public:
    static constexpr const char* kDefaultRoot = "/sys/bus/iio/devices";

    // The directory of the first accelerometer under `root` (an IIO devices folder), if any.
    static std::optional<std::string> find(const std::string& root = kDefaultRoot);

    // Opens the first accelerometer under `root`; without one, says so once in the log and
    // never gives a reading.
    explicit IioTiltSource(const std::string& root = kDefaultRoot);

    std::string name() const override;
    // One reading now, in g; false (said once in the log) when the device cannot be read.
    bool read(double& x, double& y, double& z) override;

    bool hasDevice() const { return !m_device.empty(); }

private:
    struct Channel {
        std::string rawPath;
        double scale = 1.0;
        double offset = 0.0;
    };
    void open(const std::string& device);
    void reportOnce(const std::string& what);

    std::string m_device;  // the device's directory; empty: none
    std::string m_deviceName;
    std::array<Channel, 3> m_channels;
    std::array<std::array<double, 3>, 3> m_mount{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    bool m_reported = false;
};
