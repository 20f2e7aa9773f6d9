// OSC datagrams as anyone on the network could send them: bundles (nested, cut short, sizes
// that lie), messages liblo decodes, arguments of every type, to every address.
#include <cstddef>
#include <cstdint>

#include "studio/osc_input.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static OscInput* input = [] {
        auto* in = new OscInput;  // no socket: datagrams come from the fuzzer
        in->setGestureHandler([](const PerformanceAction&) {});
        return in;
    }();
    input->take(reinterpret_cast<const char*>(data), size);
    return 0;
}
