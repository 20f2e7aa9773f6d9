// The one place that reads the command line and picks the host that runs the application:
// a script with --out renders headless, a script with --live plays on the wall clock, anything
// else opens the window.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <UIKit/UIApplication.h>

#include "headless_host.h"
#include "host_options.h"
#include "devices/live_device.h"
#include "live_script_host.h"
#include "performance/performance_script.h"
#include "performance/replacing_file.h"
#include "stop_signals.h"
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

    out->needs(script)->excludes(live)->excludes(record)->excludes(screenshot)->excludes(device);
    in->needs(out);
    spectrogram->needs(out);
    live->needs(script)->excludes(record)->excludes(screenshot);
    record->excludes(script)->excludes(screenshot);
    at->needs(screenshot)->needs(script);
}

// Two of the files named on the command line that are one: an output that would replace or
// overwrite another output, or a file the run reads. What the targets will really be is
// compared (folders and links resolved, as the output file resolves them), not their paths.
// The message, or empty.
std::string sameTargets(const HostOptions& o)
{
    struct Named {
        const char* option;
        const std::optional<std::string>& path;
    };
    const Named outputs[] = {{"--out", o.out}, {"--spectrogram", o.spectrogram}, {"--record", o.record},
                             {"--screenshot", o.screenshot}};
    const Named inputs[] = {{"--script", o.script}, {"--in", o.in}};
    std::vector<std::pair<const char*, ReplacingFile::Destination>> resolved;
    for (const Named& n : outputs) {
        ReplacingFile::Destination d;
        std::string error;
        // A target that cannot be written is reported by the host that writes it.
        if (n.path && ReplacingFile::resolve(*n.path, d, error)) resolved.emplace_back(n.option, d);
    }
    for (std::size_t i = 0; i < resolved.size(); ++i)
        for (std::size_t j = i + 1; j < resolved.size(); ++j)
            if (ReplacingFile::sameTarget(resolved[i].second, resolved[j].second))
                return std::string(resolved[j].first) + " and " + resolved[i].first + " name the same file";
    for (const Named& n : inputs) {
        if (!n.path) continue;
        struct stat info {};
        if ((*n.path == "-" ? fstat(STDIN_FILENO, &info) : stat(n.path->c_str(), &info)) != 0) continue;
        // A device or a FIFO read and written is the user's business; a file is lost.
        if (!S_ISREG(info.st_mode)) continue;
        for (const auto& [option, d] : resolved)
            if (d.exists && d.device == info.st_dev && d.inode == info.st_ino)
                return std::string(option) + " names the file " + n.option + " reads";
    }
    return "";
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
    // The picture written over the sound it shows would lose the render; a recording over its
    // script, the script.
    if (const std::string same = sameTargets(options); !same.empty()) {
        std::cerr << options.program << ": " << same << "; nothing was written\n";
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
