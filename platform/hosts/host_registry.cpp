// The one place that reads the command line and picks the host that runs the application:
// a script with --out renders headless, a script with --live plays on the wall clock, anything
// else opens the window.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>
#include <UIKit/UIApplication.h>

#include "headless_host.h"
#include "host_options.h"
#include "devices/live_device.h"
#include "live_script_host.h"
#include "performance/performance_script.h"
#include "stop_signals.h"
#include "studio/osc_input.h"
#include "window_host.h"

namespace {

std::string baseName(const char* path)
{
    std::string s = path && *path ? path : "tonkel";
    const auto slash = s.find_last_of('/');
    return slash == std::string::npos ? s : s.substr(slash + 1);
}

std::string usageLine(const std::string& program)
{
    return "usage: " + program +
           " [--script PERF.tks (--out OUT.wav [--in MIC.wav] [--spectrogram OUT.png] | --live [--device NAME])]"
           " [--record PERF.tks] [--screenshot OUT.png [--script PERF.tks --at T]]"
           " [--list-devices]\nRun '" + program + " --help' for every option.";
}

void describe(CLI::App& app, HostOptions& o)
{
    app.footer(
        "Without options the window opens: play with the mouse or a touchscreen, tilt with\n"
        "the arrow keys, a game controller or the machine's own accelerometer.\n"
        "Examples:\n"
        "  tonkel --script examples/demo.tks --out demo.wav --spectrogram demo.png\n"
        "  tonkel --script examples/gate.tks --in examples/voice.wav --out gate.wav\n"
        "  tonkel --script examples/demo.tks --live\n"
        "  tonkel-two-button --script examples/two-button-tilt.tks --out two-button.wav");
    auto* script = app.add_option("--script", o.script,
                                  "Performance script to play (one event per line)")
                       ->type_name("PERF.tks");
    auto* out = app.add_option("--out", o.out,
                               "Render the script offline, as fast as possible, to this WAV file "
                               "(32-bit float, stereo, 44100 Hz)")
                    ->type_name("OUT.wav");
    auto* in = app.add_option("--in", o.in,
                              "Sound file for the microphone of an offline render (default: "
                              "silence)")
                   ->type_name("MIC.wav");
    auto* spectrogram = app.add_option("--spectrogram", o.spectrogram,
                                       "With --out: also draw the render's spectrogram (time across, "
                                       "frequency up, the script's events as ticks) to this PNG")
                            ->type_name("OUT.png");
    auto* live = app.add_flag("--live", o.live, "Play the script in real time on the sound card");
    auto* device = app.add_option("--device", o.device,
                                  "Audio device to play on, by name (see --list-devices)")
                       ->type_name("NAME");
    app.add_flag("--list-devices", o.listDevices, "List the audio devices and exit");
    auto* record = app.add_option("--record", o.record,
                                  "Open the window and write everything played to this script")
                       ->type_name("PERF.tks");
    auto* screenshot = app.add_option("--screenshot", o.screenshot,
                                      "Draw the window without showing it and write a PNG")
                           ->type_name("OUT.png");
    auto* at = app.add_option("--at", o.at,
                              "With --screenshot and --script: play the script up to T seconds "
                              "first")
                   ->type_name("T")
                   ->check(CLI::Validator(
                       [](std::string& text) {
                           std::string error;
                           return parsePerformanceTime(text, error) ? std::string() : "T " + error;
                       },
                       "SECONDS"));
    app.add_flag("--verbose", o.verbose, "Also show the sound libraries' own messages (ALSA, JACK)");
    auto* oscIn = app.add_option("--osc-in", o.oscIn,
                                 "Take tilt and gestures as OSC on this UDP port (on 127.0.0.1 unless an "
                                 "address is given; 0.0.0.0 lets anyone on the network play)")
                      ->type_name("[ADDRESS:]PORT")
                      ->check(CLI::Validator(
                          [](std::string& text) {
                              std::string error;
                              return parseOscEndpoint(text, "127.0.0.1", error) ? std::string() : error;
                          },
                          "[ADDRESS:]PORT"));
    auto* oscOut = app.add_option("--osc-out", o.oscOut,
                                  "Send every gesture and the voice as OSC to this host and UDP port")
                       ->type_name("HOST:PORT")
                       ->check(CLI::Validator(
                           [](std::string& text) {
                               std::string error;
                               if (!parseOscEndpoint(text, "", error)) return error;
                               return text.ends_with(":0") ? std::string("port 0 is no port to send to") : std::string();
                           },
                           "HOST:PORT"));
    auto* midiOut = app.add_option("--midi-out", o.midiOut,
                                   "Play the voice as MPE MIDI on a port named tonkel (connected to the "
                                   "port whose name holds NAME, if given)")
                        ->type_name("[NAME]")
                        ->expected(0, 1)
                        ->default_str("");

    out->needs(script)->excludes(live)->excludes(record)->excludes(screenshot)->excludes(device);
    in->needs(out);
    spectrogram->needs(out);
    live->needs(script)->excludes(record)->excludes(screenshot);
    record->excludes(script)->excludes(screenshot);
    at->needs(screenshot)->needs(script);
    for (auto* studio : {oscIn, oscOut, midiOut}) studio->excludes(out)->excludes(screenshot);
}

bool sameFile(const std::string& a, const std::string& b)
{
    std::error_code error;
    return std::filesystem::weakly_canonical(a, error) == std::filesystem::weakly_canonical(b, error);
}

int listDevices()
{
    const auto devices = LiveDevice::listDevices();
    if (devices.empty()) {
        std::cout << "No audio devices found.\n";
        return 0;
    }
    for (const auto& name : devices) std::cout << name << "\n";
    return 0;
}

}  // namespace

std::unique_ptr<UIApplicationHost> UIApplicationCreateHost(int argc, char* argv[], int& status)
{
    stop_signals::keepStandardStreamsOpen();
    HostOptions options;
    options.program = baseName(argc > 0 ? argv[0] : nullptr);

    CLI::App app{options.program + ": a two-operator FM synthesizer played by tilting and touching",
                 options.program};
    describe(app, options);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help();
        status = 0;
        return nullptr;
    } catch (const CLI::ParseError& e) {
        std::cerr << options.program << ": " << e.what() << "\n" << usageLine(options.program) << "\n";
        status = 2;
        return nullptr;
    }

    if (!options.verbose) LiveDevice::hideLibraryMessages();
    if (options.listDevices) {
        status = listDevices();
        return nullptr;
    }
    // The picture written over the sound it shows would lose the render.
    if (options.spectrogram && options.out && sameFile(*options.spectrogram, *options.out)) {
        std::cerr << options.program << ": --spectrogram and --out name the same file\n";
        status = 2;
        return nullptr;
    }
    if (options.script && options.out) return makeHeadlessHost(options);
    if (options.script && options.live) return makeLiveScriptHost(options);
    if (options.script && !options.screenshot) {
        std::cerr << options.program << ": --script needs --out OUT.wav (render it to a file), "
                  << "--live (play it) or --screenshot OUT.png (draw it)\n"
                  << usageLine(options.program) << "\n";
        status = 2;
        return nullptr;
    }
    return makeWindowHost(options);
}
