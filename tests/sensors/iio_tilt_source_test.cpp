// The IIO accelerometer source on a fake sysfs tree in a temporary folder.
#include "sensors/iio_tilt_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/tonkel-iio-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        root = pattern;
    }
    void TearDown() override { fs::remove_all(root); }

    // A device folder with the given attribute files.
    std::string device(const std::string& dir, const std::map<std::string, std::string>& files)
    {
        fs::path d = root / dir;
        fs::create_directories(d);
        for (auto& [name, text] : files) std::ofstream(d / name) << text << "\n";
        return d.string();
    }

    fs::path root;
};

struct IioCase {
    const char* name;
    std::map<std::string, std::string> files;
    double x, y, z;  // g, phone axes
};

class IioReadings : public FakeSysfs, public ::testing::WithParamInterface<IioCase> {};

TEST_P(IioReadings, GiveGInThePhonesAxes)
{
    device("iio:device0", GetParam().files);
    IioTiltSource source(root.string());
    ASSERT_TRUE(source.hasDevice());
    double x = 9, y = 9, z = 9;
    ASSERT_TRUE(source.read(x, y, z));
    EXPECT_NEAR(x, GetParam().x, 1e-9);
    EXPECT_NEAR(y, GetParam().y, 1e-9);
    EXPECT_NEAR(z, GetParam().z, 1e-9);
}

// 1 g is 9.80665 m/s^2; with scale 0.009806650 m/s^2 per count that is 1000 counts.
INSTANTIATE_TEST_SUITE_P(
    Table, IioReadings,
    ::testing::Values(
        IioCase{"FlatFaceUp",
                {{"name", "accel_3d"}, {"in_accel_x_raw", "0"}, {"in_accel_y_raw", "0"}, {"in_accel_z_raw", "1000"},
                 {"in_accel_scale", "0.009806650"}},
                0, 0, -1},
        IioCase{"UprightPortrait",
                {{"name", "accel_3d"}, {"in_accel_x_raw", "0"}, {"in_accel_y_raw", "1000"}, {"in_accel_z_raw", "0"},
                 {"in_accel_scale", "0.009806650"}},
                0, -1, 0},
        IioCase{"OffsetAndPerChannelScale",
                {{"name", "bmc150_accel"}, {"in_accel_x_raw", "-200"}, {"in_accel_y_raw", "500"},
                 {"in_accel_z_raw", "0"}, {"in_accel_offset", "100"}, {"in_accel_scale", "0.009806650"},
                 {"in_accel_y_scale", "0.01961330"}},
                0.1, -1.2, -0.1},
        // The sensor is mounted turned a quarter about z and upside down: device x is sensor y,
        // device y is sensor x, device z is minus sensor z.
        IioCase{"MountMatrix",
                {{"name", "lis3dh-accel"}, {"in_accel_x_raw", "500"}, {"in_accel_y_raw", "250"},
                 {"in_accel_z_raw", "-1000"}, {"in_accel_scale", "0.009806650"},
                 {"in_accel_mount_matrix", "0, 1, 0; 1, 0, 0; 0, 0, -1"}},
                -0.25, -0.5, -1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FakeSysfs, FindPicksAnAccelerometerAndSaysWhenThereIsNone)
{
    EXPECT_FALSE(IioTiltSource::find(root.string()));
    EXPECT_FALSE(IioTiltSource::find((root / "missing").string()));
    device("iio:device0", {{"name", "als"}, {"in_illuminance_raw", "12"}});
    EXPECT_FALSE(IioTiltSource::find(root.string()));
    std::string imu = device("iio:device10", {{"name", "lsm6dsl"}, {"in_accel_x_raw", "0"},
                                             {"in_accel_y_raw", "0"}, {"in_accel_z_raw", "0"}});
    EXPECT_EQ(IioTiltSource::find(root.string()), imu);
    device("iio:device9", {{"name", "bmi160"}, {"in_accel_x_raw", "0"}, {"in_accel_y_raw", "0"},
                           {"in_accel_z_raw", "0"}});
    EXPECT_EQ(IioTiltSource::find(root.string()), (root / "iio:device9").string())
        << "device 9 comes before device 10";
    std::string accel = device("iio:device2", {{"name", "accel_3d"}, {"in_accel_x_raw", "0"},
                                               {"in_accel_y_raw", "0"}, {"in_accel_z_raw", "0"}});
    EXPECT_EQ(IioTiltSource::find(root.string()), accel) << "a named accelerometer goes first";
    IioTiltSource source(root.string());
    EXPECT_NE(source.name().find("accel_3d"), std::string::npos) << source.name();
}

int countLines(const std::string& text)
{
    int n = 0;
    for (char c : text) n += c == '\n';
    return n;
}

TEST_F(FakeSysfs, NoDeviceIsOneLogLineAndNoReadings)
{
    testing::internal::CaptureStderr();
    IioTiltSource source(root.string());
    double x, y, z;
    EXPECT_FALSE(source.read(x, y, z));
    EXPECT_FALSE(source.read(x, y, z));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(log), 1) << log;
    EXPECT_NE(log.find("IIO accelerometer"), std::string::npos) << log;
    EXPECT_FALSE(source.hasDevice());
}

TEST_F(FakeSysfs, VanishedDeviceFileIsOneLogLineAndNoCrash)
{
    std::string dir = device("iio:device0", {{"name", "accel_3d"}, {"in_accel_x_raw", "1"},
                                             {"in_accel_y_raw", "2"}, {"in_accel_z_raw", "3"},
                                             {"in_accel_scale", "1"}});
    IioTiltSource source(root.string());
    double x, y, z;
    ASSERT_TRUE(source.read(x, y, z));
    EXPECT_DOUBLE_EQ(z, -3 / 9.80665);

    fs::remove(fs::path(dir) / "in_accel_y_raw");
    testing::internal::CaptureStderr();
    for (int i = 0; i < 5; ++i) EXPECT_FALSE(source.read(x, y, z));
    fs::remove_all(dir);  // the whole device goes
    EXPECT_FALSE(source.read(x, y, z));
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(countLines(log), 1) << log;
    EXPECT_NE(log.find("in_accel_y_raw"), std::string::npos) << log;
}

TEST_F(FakeSysfs, GarbageInARawFileIsNoReading)
{
    device("iio:device0", {{"name", "accel_3d"}, {"in_accel_x_raw", "1"}, {"in_accel_y_raw", "oops"},
                           {"in_accel_z_raw", "3"}});
    IioTiltSource source(root.string());
    testing::internal::CaptureStderr();
    double x, y, z;
    EXPECT_FALSE(source.read(x, y, z));
    EXPECT_EQ(countLines(testing::internal::GetCapturedStderr()), 1);
}

TEST_F(FakeSysfs, PumpDeliversTheDevicesReadings)
{
    device("iio:device0", {{"name", "accel_3d"}, {"in_accel_x_raw", "0"}, {"in_accel_y_raw", "0"},
                           {"in_accel_z_raw", "1000"}, {"in_accel_scale", "0.009806650"}});
    struct Last : UIAccelerometerDelegate {
        double z = 0;
        int n = 0;
        void accelerometerDidAccelerate(UIAccelerometer*, UIAcceleration* a) override
        {
            z = a->z();
            ++n;
        }
    } last;
    UIAccelerometer* acc = UIAccelerometer::sharedAccelerometer();
    UIAccelerometerDelegate* saved = acc->delegate();
    acc->setDelegate(&last);
    acc->setSource(std::make_unique<IioTiltSource>(root.string()));
    acc->pump(1.0);
    acc->setSource(nullptr);
    acc->setDelegate(saved);
    EXPECT_EQ(last.n, 1);
    EXPECT_NEAR(last.z, -1.0, 1e-9);
}

}  // namespace
