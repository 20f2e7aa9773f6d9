// The one place that reads the command line and picks the host that runs the application:
// a script with --out renders headless, a script with --live plays on the wall clock, anything
// else opens the window.
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <Foundation/NSLog.h>
#include <Foundation/NSLogText.h>
#include <UIKit/UIApplication.h>

#include "headless_host.h"
#include "host_options.h"
#include "installation.h"
#include "devices/live_device.h"
#include "live_script_host.h"
#include "screenshot_host.h"
#include "performance/performance_script.h"
#include "performance/replacing_file.h"
#include "stop_signals.h"
#include "studio/osc_input.h"
#include "window_host.h"

namespace {

std::string baseName(const char* path)
{
    std::string s = path && *path ? path : "tonkel";
    const auto slash = s.find_last_of('/');
    // It begins every message.
    return NSLogEscaped(slash == std::string::npos ? s : s.substr(slash + 1));
}

std::string usageLine(const std::string& program)
{
    return "usage: " + program +
           " [--script PERF.tks (--out OUT.wav [--in MIC.wav] [--spectrogram OUT.png] | --live [--device NAME])]"
           " [--record PERF.tks] [--screenshot OUT.png [--script PERF.tks --at T]]"
           " [--osc-in [ADDRESS:]PORT] [--osc-out HOST:PORT] [--midi-out [NAME]]"
           " [--midi-bend N] [--midi-zone N] [--midi-skip-drums] [--midi-in [NAME]]"
           " [--list-devices] [--quiet | --verbose] [--version]\nRun '" + program + " --help' for every option.";
}

// Where the examples the footer names are, when installed; from the build tree they are the
// source folder's examples/, as named. (The manual page is made from the build tree's --help
// and names the installed folder itself.)
std::string examplesLine()
{
    if (const auto folder = installation::examplesFolder())
        return "The examples are in " + *folder + "/;\n"
               "a script or sound named as below and not found here is taken from there.\n";
    return "";
}

// A whole number from `low` to `high`, said without a type of CLI11's own in --help (the manual
// page is read from it).
CLI::Validator wholeNumberIn(int low, int high)
{
    return CLI::Validator(
        [low, high](std::string& text) {
            int value = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
            if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value < low || value > high)
                return NSLogQuoted(text) + " is not a whole number from " + std::to_string(low) + " to " +
                       std::to_string(high);
            return std::string();
        },
        "");
}

void describe(CLI::App& app, HostOptions& o)
{
    app.set_version_flag("--version", std::string(TONKEL_VERSION));
    app.footer(
        "Without options the window opens: play with the mouse or a touchscreen, tilt with\n"
        "the arrow keys, a game controller or the machine's own accelerometer; Space holds\n"
        "the trigger, C re-centres the tilt, D switches the output device, Esc or Q closes.\n" +
        examplesLine() +
        "Examples:\n"
        "  tonkel --script examples/demo.tks --in examples/voice.wav --out demo.wav --spectrogram demo.png\n"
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
    auto* list = app.add_flag("--list-devices", o.listDevices, "List the audio devices and exit (alone)");
    auto* record = app.add_option("--record", o.record,
                                  "Open the window and write everything played to this script")
                       ->type_name("PERF.tks");
    auto* screenshot = app.add_option("--screenshot", o.screenshot,
                                      "Draw the window without showing it and write a PNG")
                           ->type_name("OUT.png");
    auto* at = app.add_option("--at", o.at,
                              "With --screenshot and --script: play the script up to T seconds "
                              "first (without it: to the script's end)")
                   ->type_name("T")
                   ->check(CLI::Validator(
                       [](std::string& text) {
                           std::string error;
                           return parsePerformanceTime(text, error) ? std::string() : "T " + error;
                       },
                       ""));
    auto* verbose =
        app.add_flag("--verbose", o.verbose, "Also show the sound libraries' own messages (ALSA, JACK)");
    auto* quiet = app.add_flag("--quiet", o.quiet,
                               "Keep the log quiet: only errors and a render's or screenshot's last line");
    auto* oscIn = app.add_option("--osc-in", o.oscIn,
                                 "Take tilt and gestures as OSC on this UDP port (on 127.0.0.1 unless an "
                                 "address is given; 0.0.0.0 lets anyone on the network play)")
                      ->type_name("[ADDRESS:]PORT")
                      ->check(CLI::Validator(
                          [](std::string& text) {
                              std::string error;
                              return parseOscEndpoint(text, "127.0.0.1", error) ? std::string() : error;
                          },
                          ""));
    auto* oscOut = app.add_option("--osc-out", o.oscOut,
                                  "Send every gesture and the voice as OSC to this host and UDP port")
                       ->type_name("HOST:PORT")
                       ->check(CLI::Validator(
                           [](std::string& text) {
                               std::string error;
                               if (!parseOscEndpoint(text, "", error)) return error;
                               return text.ends_with(":0") ? std::string("port 0 is no port to send to") : std::string();
                           },
                           ""));
    auto* midiOut = app.add_option("--midi-out", o.midiOut,
                                   "Play the voice as MPE MIDI on a port named tonkel (connected to the "
                                   "port whose name holds NAME, if given)")
                        ->type_name("[NAME]")
                        ->expected(0, 1)
                        ->default_str("");
    auto* midiBend = app.add_option("--midi-bend", o.midiBend,
                                    "MIDI out's pitch bend range in semitones each way (RPN 0 on every member "
                                    "channel; 48 by default, as MPE has it; GM modules take up to 24)")
                         ->type_name("N")
                         ->check(wholeNumberIn(1, 96));
    auto* midiZone = app.add_option("--midi-zone", o.midiZone,
                                    "MIDI out's member channels: 2 to N + 1 (15 by default: 2 to 16)")
                         ->type_name("N")
                         ->check(wholeNumberIn(1, 15));
    auto* midiSkipDrums = app.add_flag("--midi-skip-drums", o.midiSkipDrums,
                                       "MIDI out plays no note on channel 10, where GM receivers play drums");
    for (auto* setting : {midiBend, midiZone, midiSkipDrums}) setting->needs(midiOut);
    auto* midiIn = app.add_option("--midi-in", o.midiIn,
                                  "Play the voice from a MIDI keyboard or MPE controller, on a port named "
                                  "tonkel (connected from the port whose name holds NAME, if given)")
                       ->type_name("[NAME]")
                       ->expected(0, 1)
                       ->default_str("");

    out->needs(script)->excludes(live)->excludes(record)->excludes(screenshot)->excludes(device);
    in->needs(out);
    spectrogram->needs(out);
    live->needs(script)->excludes(record)->excludes(screenshot);
    record->excludes(script)->excludes(screenshot);
    at->needs(screenshot)->needs(script);
    // Listing is all it does: with anything to play or write, one of them would be ignored.
    for (CLI::Option* other : {script, out, in, spectrogram, live, device, record, screenshot, at, oscIn, oscOut, midiOut,
                               midiBend, midiZone, midiSkipDrums, midiIn})
        list->excludes(other);
    for (auto* studio : {oscIn, oscOut, midiOut, midiIn}) studio->excludes(out)->excludes(screenshot);
    quiet->excludes(verbose);
}

// The extension of a file name, in lower case, or empty.
std::string extension(const std::string& path)
{
    const std::string name = std::filesystem::path(path).filename().string();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return {};
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext;
}

// The extensions of the formats a name may claim: sounds, pictures, scripts, descriptions.
constexpr const char* kKnownFormats[] = {
    "wav", "rf64", "mp3", "flac", "ogg", "oga", "opus", "m4a", "aac", "mp4", "wma", "aif", "aiff", "aifc", "caf",
    "au", "snd", "w64", "mka", "webm", "png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "svg", "tks",
    "json"};

// An output the command line names, and the formats it is written in.
struct OutputFormat {
    const char* option;
    std::vector<std::string> own;  // extensions
    const char* advice;            // after "OPTION NAME: "
};

// Whether a name's extension says it is a file of another format than the one its option
// writes (a picture over a sound, a sound over a script); a name with no extension, or one
// no format claims, is taken as it is.
bool namesAnotherFormat(const std::string& path, const std::vector<std::string>& own)
{
    const std::string ext = extension(path);
    if (std::find(own.begin(), own.end(), ext) != own.end()) return false;
    return std::find(std::begin(kKnownFormats), std::end(kKnownFormats), ext) != std::end(kKnownFormats);
}

// The message for the first output named as a file of another format, or empty.
std::string otherFormat(const HostOptions& o)
{
    const std::pair<const std::optional<std::string>*, OutputFormat> outputs[] = {
        {&o.out,
         {"--out", {"wav", "rf64"},
          "the render is a WAV file; name it .wav (other formats: convert the WAV, for example with ffmpeg or sox)"}},
        {&o.spectrogram, {"--spectrogram", {"png"}, "the spectrogram is a PNG file; name it .png"}},
        {&o.screenshot, {"--screenshot", {"png", "json"}, "the screenshot is a PNG file; name it .png"}},
        {&o.record, {"--record", {"tks"}, "the recording is a performance script; name it .tks"}},
    };
    for (const auto& [path, format] : outputs) {
        if (!*path || **path == "-") continue;
        // The name given, and the file it leads to (a link is followed, its file replaced).
        ReplacingFile::Destination d;
        std::string error;
        const bool linked = ReplacingFile::resolve(**path, d, error) && !d.straight;
        const std::string named = std::string(format.option) + " " + NSLogEscaped(**path, kLogPathBytes);
        if (namesAnotherFormat(**path, format.own)) return named + ": " + format.advice;
        if (linked && namesAnotherFormat(d.name, format.own))
            return named + " leads to " + NSLogQuoted(d.path, kLogPathBytes) + ": " + format.advice;
    }
    return "";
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
    } catch (const CLI::CallForVersion&) {
        std::cout << options.program << " " << TONKEL_VERSION << "\n";
        status = 0;
        return nullptr;
    } catch (const CLI::ParseError& e) {
        // CLI11 quotes the arguments it refuses.
        std::cerr << options.program << ": " << NSLogLineText(e.what()) << "\n" << usageLine(options.program) << "\n";
        status = 2;
        return nullptr;
    }

    if (!options.verbose) LiveDevice::hideLibraryMessages();
    LiveDevice::setNoDeviceAdvice(installation::noDeviceAdvice());
    if (options.quiet) NSLogHostSetEnabled(false);
    for (auto* named : {&options.script, &options.in})
        if (*named)
            if (const auto example = installation::installedExample(**named)) {
                NSLog(NSSTR("%s: '%s' is the installed example %s"), options.program.c_str(),
                      NSLogEscaped(**named, kLogPathBytes).c_str(), NSLogEscaped(*example, kLogPathBytes).c_str());
                **named = *example;
            }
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
    if (const std::string other = otherFormat(options); !other.empty()) {
        std::fprintf(stderr, "%s: %s\n", options.program.c_str(), other.c_str());
        status = 2;
        return nullptr;
    }
    if (options.script && options.out) return makeHeadlessHost(options);
    if (options.script && options.live) return makeLiveScriptHost(options);
    if (options.script && !options.screenshot) {
        std::fprintf(stderr,
                     "%s: --script needs --out OUT.wav (render it to a file), --live (play it) or "
                     "--screenshot OUT.png (draw it)\n%s\n",
                     options.program.c_str(), usageLine(options.program).c_str());
        status = 2;
        return nullptr;
    }
    if (options.screenshot) return makeScreenshotHost(options);
    return makeWindowHost(options);
}
