#include "window_host.h"

namespace {

class WindowHost final : public UIApplicationHost {
public:
    explicit WindowHost(const HostOptions& options) : m_options(options) {}
    bool prepare() override { return true; }
    int run(UIApplication*) override { return 0; }
    int exitStatus() const override { return 0; }

private:
    HostOptions m_options;
};

}  // namespace

std::unique_ptr<UIApplicationHost> makeWindowHost(const HostOptions& options)
{
    return std::make_unique<WindowHost>(options);
}
