// The host program: reads the command line and the settings file, opens the persistent
// store, builds the launch scene and runs the frame loop until the scripts quit
// (Application.Quit(code)) or a signal arrives (SIGINT 130, SIGTERM 143). Either way the quit
// step runs, every object is destroyed in order and the store is saved before the program
// exits; nothing a script or a host task throws ends it otherwise. Ctrl-Z (SIGTSTP) sends the
// application pause, gives the terminal back and stops; on resuming it restores the terminal
// and sends the resume.
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/HostSetup.h"
#include "app/WindowFrontEnd.h"
#include "config/SettingsFile.h"
#include "framework/LaunchFault.h"
#include "platform/device/LocalNotifications.h"
#include "platform/device/TerminalMode.h"
#include "platform/engine/Audio.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

namespace {

std::atomic<int> g_signal{0};
std::atomic<bool> g_stopRequested{false};

void OnSignal(int sig) { g_signal.store(sig); }
void OnStop(int) { g_stopRequested.store(true); }

// The stop asked for with Ctrl-Z, taken at the start of a frame: pause first, then stop the
// process; it goes on from here when resumed.
void StopForSuspend(brimble::engine::Engine& engine) {
    engine.BroadcastPause(true);
    brimble::device::TerminalMode::Stop();
    engine.BroadcastPause(false);
}

// Runs one step of the program's end; an exception is logged and the next step still runs.
template <class F>
void EndStep(const char* what, F&& step) {
    try {
        step();
    } catch (const std::exception& e) {
        brimble::engine::Log::Exception(std::string(what) + ": " + e.what());
    } catch (...) {
        brimble::engine::Log::Exception(std::string(what) + ": unknown exception");
    }
}

constexpr const char* kUsage =
    "usage: brimble [options]\n"
    "\n"
    "Runs the game host: the launch screen, the gate query, the resource update and the\n"
    "game's scripts.\n"
    "\n"
    "options:\n"
    "  --config FILE      settings file (JSON; sections Global, AppConst, HttpManager,\n"
    "                     DataDecode, NetworkFetcher, Device); without it, brimble.json\n"
    "                     beside the program is read\n"
    "  --data-root DIR    persistent data folder (data in DIR/brimble/, the store in DIR)\n"
    "  --content DIR      package content folder (the files shipped with the game)\n"
    "  --uncapped         run frames back to back instead of at the target frame rate\n"
    "  --log FILE         also append the engine log to FILE\n"
    "  --auto-confirm N   when standard input is not a terminal, confirm a dialog up to N\n"
    "                     times (default 0: a dialog waits)\n"
    "  --max-seconds S    quit with status 3 after S seconds of run time (batch runs)\n"
    "  --input FILE       timed pointer actions to play (docs/input-script.md)\n"
    "  --window           show the host in a window (SDL2) instead of on the terminal\n"
    "  --headless         no window: the terminal presentation (the default)\n"
    "  --screenshot FILE  with a window (implied): write the picture of frame N as a PNG\n"
    "  --screenshot-frame N  the frame --screenshot writes (default 1)\n"
    "  --skip-logo        developer option: do not wait the logo's 4.3 seconds\n"
    "  --verbose          show every log line on the terminal (default: the launch\n"
    "                     screen, warnings and errors)\n"
    "  --quiet            show only errors besides the launch screen\n"
    "  --check            check the settings and the --content folder (indexes, files,\n"
    "                     scripts deciphered and compiled) without starting; status 1\n"
    "                     when there is a fault\n"
    "  --dump-api FORMAT  write the script API reference (markdown or json) and exit\n"
    "  --version          print the version and exit\n"
    "  --help, -h         show this text and exit\n"
    "\n"
    "exit status: the scripts' Application.Quit code (0 after a normal quit), 2 for bad\n"
    "options, a missing or bad settings file or a content folder without its launch index,\n"
    "1 when the store cannot be opened (or the frame loop failed inside the host), 130\n"
    "after SIGINT, 143 after SIGTERM, 3 when --max-seconds ran out, 4 when the window cannot\n"
    "be opened or the screenshot was not written, 5 when the launch stopped on a fault\n"
    "nobody can answer (standard input not a terminal).\n";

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

}  // namespace

int main(int argc, char** argv) {
    using namespace brimble;
    // A write into a closed pipe (a script's io.popen, standard output read by nobody) fails
    // with EPIPE instead of ending the host before it saves the store.
    std::signal(SIGPIPE, SIG_IGN);
    HostOptions options;
    WindowFrontEndOptions windowOptions;
    std::string windowChoice;  // "--window", "--headless" or none (headless)
    // The terminal shows the launch screen, warnings and errors; --verbose every log line.
    engine::Log::Verbosity verbosity = engine::Log::Verbosity::Normal;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](const char* name) -> std::optional<std::string> {
            if (i + 1 >= argc) return std::nullopt;
            (void)name;
            return std::string(argv[++i]);
        };
        if (arg == "--help" || arg == "-h") {
            std::cout << kUsage;
            return 0;
        } else if (arg == "--version") {
            std::cout << "brimble " << BRIMBLE_VERSION << "\n";
            return 0;
        } else if (arg == "--dump-api") {
            if (i + 1 >= argc) return Fail("option --dump-api needs markdown or json", 2);
            return DumpApi(argv[i + 1], std::cout, std::cerr);
        } else if (arg == "--uncapped") {
            options.uncapped = true;
        } else if (arg == "--window" || arg == "--headless") {
            windowChoice = arg;
        } else if (arg == "--screenshot" || arg == "--screenshot-frame") {
            auto v = value(arg.c_str());
            if (!v || v->empty()) return Fail("option " + arg + " needs a value\n" + kUsage, 2);
            if (arg == "--screenshot") {
                windowOptions.screenshot = *v;
            } else {
                char* end = nullptr;
                const long long n = std::strtoll(v->c_str(), &end, 10);
                if (!end || *end || n < 1) return Fail("option --screenshot-frame needs a whole number >= 1, got '" + *v + "'", 2);
                windowOptions.screenshotFrame = n;
            }
        } else if (arg == "--skip-logo") {
            options.skipLogo = true;
        } else if (arg == "--check") {
            options.check = true;
        } else if (arg == "--verbose") {
            verbosity = engine::Log::Verbosity::Verbose;
        } else if (arg == "--quiet") {
            verbosity = engine::Log::Verbosity::Quiet;
        } else if (arg == "--config" || arg == "--data-root" || arg == "--content" || arg == "--log" ||
                   arg == "--auto-confirm" || arg == "--max-seconds" || arg == "--input") {
            auto v = value(arg.c_str());
            if (!v || v->empty()) return Fail("option " + arg + " needs a value\n" + kUsage, 2);
            if (arg == "--config") options.config = *v;
            if (arg == "--data-root") options.dataRoot = *v;
            if (arg == "--content") options.content = *v;
            if (arg == "--log") options.logFile = *v;
            if (arg == "--input") {
                try {
                    options.input = toolkit::InputScript::Load(*v);
                } catch (const std::exception& e) {
                    return Fail(std::string("--input ") + e.what(), 2);
                }
            }
            if (arg == "--auto-confirm" || arg == "--max-seconds") {
                // strtod also reads "nan", "inf" and huge values: a count must be a whole number
                // an int holds, a time a finite number.
                char* end = nullptr;
                double number = std::strtod(v->c_str(), &end);
                const bool count = arg == "--auto-confirm";
                const bool good = end && !*end && std::isfinite(number) && number >= 0 &&
                                  (!count || (number == std::floor(number) && number <= INT_MAX));
                if (!good)
                    return Fail("option " + arg + " needs " + (count ? "a whole number" : "a number") + " >= 0, got '" +
                                    *v + "'",
                                2);
                if (count) options.autoConfirm = static_cast<int>(number);
                else options.maxSeconds = number;
            }
        } else {
            return Fail("unknown option '" + arg + "'\n" + kUsage, 2);
        }
    }

    if (!windowOptions.screenshot.empty() && windowChoice == "--headless")
        return Fail("--screenshot needs the window; it cannot go with --headless", 2);
    options.window = windowChoice == "--window" || !windowOptions.screenshot.empty();

    std::error_code ec;
    engine::Log::SetVerbosity(verbosity);
    if (!options.logFile.empty() && !engine::Log::OpenFile(options.logFile))
        return Fail("cannot open the log file '" + options.logFile + "'", 2);
    engine::Log::Info(RunHeader());

    RegisterHostSettings();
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
        engine::Prefs::Open(engine::Paths::PrefsFile());
    } catch (const std::exception& e) {
        return Fail(e.what(), 1);
    }

    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    // Only where a shell can resume the program: an ignored SIGTSTP stays ignored.
    if (std::signal(SIGTSTP, OnStop) == SIG_IGN) std::signal(SIGTSTP, SIG_IGN);
    options.interactive = isatty(STDIN_FILENO) != 0;
    // Nobody can answer a dialog: a fault that stops the launch ends the program instead.
    LaunchFault::SetStopOnFault(!options.interactive);
    options.terminalOutput = isatty(STDOUT_FILENO) != 0;

    auto& engine = engine::Engine::Instance();
    std::unique_ptr<WindowFrontEnd> front;
    if (options.window) {
        windowOptions.uncapped = options.uncapped;
        std::string error;
        front = WindowFrontEnd::Start(windowOptions, &error);
        if (!front) {
            engine::Prefs::Close();
            engine::Log::CloseFile();
            return Fail("--window: " + error, 4);
        }
    }
    int status = 1;
    try {
        SetUpHost(options);
        int hook = engine.AddFrameStartHook([&engine] {
            if (int sig = g_signal.load()) engine.Quit(sig == SIGINT ? 130 : 143);
            if (g_stopRequested.exchange(false)) StopForSuspend(engine);
        });
        status = engine.Run();
        engine.RemoveFrameStartHook(hook);
    } catch (const std::exception& e) {
        engine::Log::Exception(std::string("the frame loop ended by an error: ") + e.what());
    }
    if (front) {
        EndStep("screenshot", [&front, &status] {
            std::string error;
            if (!front->Finish(&error)) {
                engine::Log::Error("brimble: --screenshot: " + error);
                if (status == 0) status = 4;
            }
        });
    }
    // A signal that arrives during the end does not change the status or stop the end.
    EndStep("quit", [&engine] { engine.BroadcastQuit(); });
    EndStep("destroy", [&engine] { engine.DestroyAll(); });
    EndStep("window", [&front] { front.reset(); });
    EndStep("audio", [] { engine::Audio::Close(); });
    EndStep("HTTP shutdown", [] { http::HttpClient::Shutdown(); });
    EndStep("store", [] { engine::Prefs::Close(); });
    EndStep("notifications", [] { device::LocalNotifications::HoldProcessClaim(nullptr); });
    engine::Log::Info("brimble exits with status " + std::to_string(status));
    engine::Log::CloseFile();
    return status;
}
