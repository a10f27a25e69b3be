// The host program: reads the command line and the settings file, opens the persistent
// store, builds the launch scene and runs the frame loop until the scripts quit
// (Application.Quit(code)) or a signal arrives (SIGINT 130, SIGTERM 143). Either way the quit
// step runs, every object is destroyed in order and the store is saved before the program
// exits; nothing a script or a host task throws ends it otherwise. Ctrl-Z (SIGTSTP) sends the
// application pause, gives the terminal back and stops; on resuming it restores the terminal
// and sends the resume.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/HostSetup.h"
#include "app/StopWatchdog.h"
#include "app/WindowFrontEnd.h"
#include "config/SettingsFile.h"
#include "config/SettingsRegistry.h"
#include "framework/LaunchFault.h"
#include "platform/device/LocalNotifications.h"
#include "platform/device/TerminalMode.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Guarded.h"
#include "platform/engine/Log.h"
#include "platform/engine/OptionTable.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_stopRequested{false};

void OnSignal(int sig) { g_signal.store(sig); }
// The exit status of a run ended by `sig`.
int StatusOfSignal(int sig) { return sig == SIGINT ? 130 : 143; }
void OnStop(int) { g_stopRequested.store(true); }

// The stop asked for with Ctrl-Z, taken at the start of a frame: pause first, then stop the
// process; it goes on from here when resumed.
void StopForSuspend(brimble::engine::Engine& engine) {
    engine.BroadcastPause(true);
    brimble::device::TerminalMode::Stop();
    engine.BroadcastPause(false);
}

constexpr const char* kHeader =
    "usage: brimble [options]\n"
    "\n"
    "Runs the game host: the launch screen, the gate query, the resource update and the\n"
    "game's scripts.\n"
    "\n"
    "options:\n";

constexpr const char* kFooter =
    "\n"
    "exit status: the scripts' Application.Quit code (0 after a normal quit, or once the\n"
    "--screenshot picture is written), 2 for bad\n"
    "options, a missing or bad settings file or a content folder without its launch index,\n"
    "1 when the store cannot be opened (or the frame loop failed inside the host), 130\n"
    "after SIGINT, 143 after SIGTERM, 3 when --max-seconds ran out, 4 when the window cannot\n"
    "be opened or the screenshot was not written, 5 when the launch stopped on a fault\n"
    "nobody can answer (standard input not a terminal).\n";

// The settings file's sections, as the host registers them (main does, before the command
// line is read), for --help: "Global, AppConst, ...", wrapped to the help text's width.
std::string SettingsSections() {
    std::string text, line;
    for (const std::string& section : brimble::SettingsRegistry::Sections()) {
        const std::string piece = (text.empty() && line.empty() ? "" : ", ") + section;
        if (line.size() + piece.size() > 52) {
            text += line + ",\n";
            line = section;
        } else {
            line += piece;
        }
    }
    return text + line;
}

// What the command line chose.
struct Choices {
    brimble::HostOptions host;
    brimble::WindowFrontEndOptions window;
    std::string windowChoice;  // "--window", "--headless" or none (headless)
    bool keepRunning = false;  // --keep-running: a screenshot does not end the run
    // The terminal shows the launch screen, warnings and errors; --verbose every log line.
    brimble::engine::Log::Verbosity verbosity = brimble::engine::Log::Verbosity::Normal;
};

brimble::engine::OptionTable::Take Store(std::string& target) {
    return [&target](const std::string& value) {
        target = value;
        return std::string();
    };
}

// A count (--auto-confirm) or a time (--max-seconds). strtod also reads "nan", "inf" and huge
// values: a count must be a whole number an int holds, a time a finite number.
brimble::engine::OptionTable::Take NumberAtLeastZero(const char* name, bool count, std::function<void(double)> set) {
    return [name, count, set = std::move(set)](const std::string& value) {
        char* end = nullptr;
        const double number = std::strtod(value.c_str(), &end);
        const bool good = end && !*end && std::isfinite(number) && number >= 0 &&
                          (!count || (number == std::floor(number) && number <= INT_MAX));
        if (!good)
            return std::string("option ") + name + " needs " + (count ? "a whole number" : "a number") + " >= 0, got '" +
                   value + "'";
        set(number);
        return std::string();
    };
}

// The options of the host program, writing into `c`.
brimble::engine::OptionTable CommandLine(Choices& c) {
    using brimble::engine::Log;
    brimble::engine::OptionTable table("brimble", BRIMBLE_VERSION, kHeader, kFooter, {"-h", false, false, 21});
    table.Value("--config", "FILE",
                "settings file (JSON, docs/settings-file.md); without it,\n"
                "brimble.json beside the program is read. Its sections:\n" +
                    SettingsSections(),
                Store(c.host.config));
    table.Value("--data-root", "DIR", "persistent data folder (data in DIR/brimble/, the store in DIR)",
                Store(c.host.dataRoot));
    table.Value("--content", "DIR", "package content folder (the files shipped with the game)", Store(c.host.content));
    table.Flag("--uncapped", "run frames back to back instead of at the target frame rate",
               [&c] { c.host.uncapped = true; });
    table.Value("--log", "FILE", "also append the engine log to FILE", Store(c.host.logFile));
    table.Value("--auto-confirm", "N",
                "when standard input is not a terminal, confirm a dialog up to N\n"
                "times; once they are spent (default 0), a dialog ends the run\n"
                "with status 5 and its cause on standard error (a window waits)",
                NumberAtLeastZero("--auto-confirm", true, [&c](double n) { c.host.autoConfirm = static_cast<int>(n); }));
    table.Value("--max-seconds", "S", "quit with status 3 after S seconds of run time (batch runs)",
                NumberAtLeastZero("--max-seconds", false, [&c](double n) { c.host.maxSeconds = n; }));
    table.Value("--input", "FILE", "timed pointer actions to play (docs/input-script.md)", [&c](const std::string& file) {
        try {
            c.host.input = brimble::toolkit::InputScript::Load(file);
        } catch (const std::exception& e) {
            return std::string("--input ") + e.what();
        }
        return std::string();
    });
    table.Flag("--window", "show the host in a window (SDL2) instead of on the terminal",
               [&c] { c.windowChoice = "--window"; });
    table.Flag("--headless", "no window: the terminal presentation (the default)", [&c] { c.windowChoice = "--headless"; });
    table.Value("--screenshot", "FILE", "with a window (implied): write the picture of frame N as a PNG",
                Store(c.window.screenshot));
    table.Flag("--keep-running",
               "with --screenshot: go on after the picture is written (without it\n"
               "the run ends there with status 0)",
               [&c] { c.keepRunning = true; });
    table.Value("--screenshot-frame", "N", "the frame --screenshot writes (default 1)", [&c](const std::string& value) {
        char* end = nullptr;
        const long long n = std::strtoll(value.c_str(), &end, 10);
        if (!end || *end || n < 1) return "option --screenshot-frame needs a whole number >= 1, got '" + value + "'";
        c.window.screenshotFrame = n;
        return std::string();
    });
    table.Flag("--skip-logo", "developer option: do not wait the logo's 4.3 seconds", [&c] { c.host.skipLogo = true; });
    table.Flag("--verbose",
               "show every log line on the terminal (default: the launch\n"
               "screen, the scripts' print lines on standard output, warnings\n"
               "and errors)",
               [&c] { c.verbosity = Log::Verbosity::Verbose; });
    table.Flag("--quiet", "show only errors besides the launch screen (no print lines)",
               [&c] { c.verbosity = Log::Verbosity::Quiet; });
    table.Flag("--check",
               "check the settings and the --content folder (indexes, files,\n"
               "scripts deciphered and compiled) without starting; status 1\n"
               "when there is a fault",
               [&c] { c.host.check = true; });
    table.Action("--dump-api", "FORMAT",
                 "write the script API reference (markdown or json), or the\n"
                 "component reference of object templates (components), and exit",
                 "markdown, json or components", [](const std::string& format, std::ostream& out, std::ostream& err) {
                     return brimble::DumpApi(format, out, err);
                 });
    return table;
}

constexpr const char* kSettingsFileName = "brimble.json";

std::filesystem::path ProgramFolder() {
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : self.parent_path();
}

// The first line of every run: program, version, the time it started (UTC).
std::string RunHeader() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char when[32];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    return std::string("brimble ") + BRIMBLE_VERSION + " started " + when;
}

int Fail(const std::string& message, int status) {
    std::cerr << "brimble: " << message << "\n";
    return status;
}

// Everything before the frame loop that may refuse the run: the window choice, the log file,
// the settings file, --check, the content and data folders. The status to exit with, or
// nothing to go on.
std::optional<int> Prepare(Choices& c) {
    using namespace brimble;
    HostOptions& options = c.host;
    if (!c.window.screenshot.empty() && c.windowChoice == "--headless")
        return Fail("--screenshot needs the window; it cannot go with --headless", 2);
    options.window = c.windowChoice == "--window" || !c.window.screenshot.empty();
    c.window.quitAfterScreenshot = !c.keepRunning;

    std::error_code ec;
    engine::Log::SetVerbosity(c.verbosity);
    if (!options.logFile.empty() && !engine::Log::OpenFile(options.logFile))
        return Fail("cannot open the log file '" + options.logFile + "'", 2);
    engine::Log::Info(RunHeader());

    if (options.config.empty()) {
        // Without --config the settings file is the one beside the program.
        const std::filesystem::path beside = ProgramFolder() / kSettingsFileName;
        if (!std::filesystem::exists(beside, ec))
            return Fail("no settings file: give --config FILE, or put " + std::string(kSettingsFileName) +
                            " beside the program (" + beside.string() + ")",
                        2);
        options.config = beside.string();
    }
    try {
        SettingsFile::Load(options.config);
    } catch (const std::exception& e) {
        return Fail(e.what(), 2);
    }

    if (options.check) {
        if (options.content.empty()) return Fail("--check needs --content DIR", 2);
        const auto faults = CheckSetup(options.content);
        for (const auto& fault : faults) std::cerr << "brimble: " << fault << "\n";
        if (!faults.empty()) return 1;
        std::cout << "brimble: " << options.config << " and " << options.content << ": no faults found\n";
        return 0;
    }
    if (!options.content.empty()) {
        // A content folder is the packer's output: without its launch index nothing could start.
        if (std::string why = ContentFault(options.content); !why.empty()) return Fail(why, 2);
        engine::Paths::SetContentRoot(std::filesystem::absolute(options.content).string());
    }
    if (!options.dataRoot.empty()) {
        std::filesystem::create_directories(options.dataRoot, ec);
        engine::Paths::SetDataRoot(std::filesystem::absolute(options.dataRoot).string());
    } else {
        std::filesystem::create_directories(engine::Paths::DataRoot(), ec);
    }

    // Taken before the store is read: brimble-notify then leaves the stored notifications alone.
    device::LocalNotifications::HoldProcessClaim(device::LocalNotifications::WaitClaim(engine::Paths::DataRoot(), 2));
    try {
        engine::Prefs::OpenOrSetAside(engine::Paths::PrefsFile());  // a damaged store is set aside
    } catch (const std::exception& e) {
        return Fail(e.what(), 1);
    }
    return std::nullopt;
}

// Signals and the terminal: SIGINT and SIGTERM quit, Ctrl-Z suspends; whether anybody can
// answer a dialog.
void TakeSignalsAndTerminal(brimble::HostOptions& options) {
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Only where a shell can resume the program: an ignored SIGTSTP stays ignored.
    if (std::signal(SIGTSTP, OnStop) == SIG_IGN) std::signal(SIGTSTP, SIG_IGN);
    options.interactive = isatty(STDIN_FILENO) != 0;
    // Nobody can answer a dialog: a fault that stops the launch ends the program instead.
    brimble::LaunchFault::SetStopOnFault(!options.interactive);
    options.terminalOutput = isatty(STDOUT_FILENO) != 0;
}

// The host set up and its frame loop run until the scripts quit or a signal arrives: the
// program's status (1 when the loop failed inside the host).
int RunFrames(const brimble::HostOptions& options) {
    using namespace brimble;
    auto& engine = engine::Engine::Instance();
    int status = 1;
    try {
        SetUpHost(options);
        int hook = engine.AddFrameStartHook([&engine] {
            if (int sig = g_signal.load()) engine.Quit(StatusOfSignal(sig));
            if (g_stopRequested.exchange(false)) StopForSuspend(engine);
        });
        status = engine.Run();
        engine.RemoveFrameStartHook(hook);
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("the frame loop ended by an error: ") + e.what());
    }
    return status;
}

// The end of a run, step by step; an error in one step is logged and the next still runs. A
// signal that arrives during the end does not change the status or stop the end.
void EndRun(std::unique_ptr<brimble::WindowFrontEnd>& front, int& status) {
    using namespace brimble;
    using engine::Guarded;
    auto& engine = engine::Engine::Instance();
    if (front) {
        Guarded("screenshot", [&front, &status] {
            std::string error;
            if (!front->Finish(&error)) {
                engine::Log::Error("brimble: --screenshot: " + error);
                if (status == 0) status = 4;
            }
        });
    }
    Guarded("quit", [&engine] { engine.BroadcastQuit(); });
    Guarded("destroy", [&engine] { engine.DestroyAll(); });
    Guarded("window", [&front] { front.reset(); });
    Guarded("audio", [] { engine::Audio::Close(); });
    Guarded("HTTP shutdown", [] { http::HttpClient::Shutdown(); });
    Guarded("store", [] { engine::Prefs::Close(); });
    Guarded("notifications", [] { device::LocalNotifications::HoldProcessClaim(nullptr); });
    engine::Log::Info("brimble exits with status " + std::to_string(status));
    engine::Log::CloseFile();
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brimble;
    // A write into a closed pipe (a script's io.popen, standard output read by nobody) fails
    // with EPIPE instead of ending the host before it saves the store.
    std::signal(SIGPIPE, SIG_IGN);
    Choices choices;
    RegisterHostSettings();  // the settings file's sections: for --help and for reading the file
    if (auto status = CommandLine(choices).Parse(argc, argv, std::cout, std::cerr)) return *status;
    if (auto status = Prepare(choices)) return *status;
    TakeSignalsAndTerminal(choices.host);
    // A stop due while a script call does not return still ends the run with its status.
    StopWatchdog watchdog([started = std::chrono::steady_clock::now(), limit = choices.host.maxSeconds] {
        if (int sig = g_signal.load()) return StatusOfSignal(sig);
        if (limit > 0 && std::chrono::steady_clock::now() - started >= std::chrono::duration<double>(limit)) return 3;
        return 0;
    });

    std::unique_ptr<WindowFrontEnd> front;
    if (choices.host.window) {
        choices.window.uncapped = choices.host.uncapped;
        std::string error;
        front = WindowFrontEnd::Start(choices.window, &error);
        if (!front) {
            engine::Prefs::Close();
            engine::Log::CloseFile();
            return Fail("--window: " + error, 4);
        }
    }
    int status = RunFrames(choices.host);
    EndRun(front, status);
    return status;
}
