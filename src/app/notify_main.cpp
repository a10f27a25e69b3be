// brimble-notify: shows the local notifications that fell due while the game was not running,
// and lists the pending ones for a person. Suited to a systemd user timer
// (dist/systemd/brimble-notify.timer runs it once a minute).
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <string>

#include "platform/device/LocalNotifications.h"
#include "platform/engine/Log.h"
#include "platform/engine/OptionTable.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"

namespace {

constexpr const char* kHeader =
    "usage: brimble-notify [--data-root DIR] [--list]\n"
    "\n"
    "Shows every pending local notification of the game whose time has come (a desktop\n"
    "notification when a session bus is there, otherwise a line on standard error) and\n"
    "removes it from the store. Does nothing while the game runs: it shows its own.\n"
    "\n"
    "options:\n";

constexpr const char* kFooter = "\nexit status: 0 on success, 1 when the store cannot be opened, 2 for bad options.\n";

// Falls back to the plain number of seconds when the time cannot be expressed as a calendar date.
std::string LocalTime(std::int64_t when) {
    std::time_t t = static_cast<std::time_t>(when);
    std::tm local{};
    if (!localtime_r(&t, &local)) return std::to_string(when);
    // The format gives 19 characters for a four-digit year, plus the terminator, so 32 leaves
    // room.
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace brimble;
    // A closed pipe on standard output is a failed write, not an end between showing a
    // notification (a log line without a desktop) and saving the store without it.
    std::signal(SIGPIPE, SIG_IGN);
    std::string dataRoot;
    bool list = false;
    engine::OptionTable table("brimble-notify", BRIMBLE_VERSION, kHeader, kFooter, {"-h", false, false, 21});
    table.Value("--data-root", "DIR", "the game's persistent data folder (default: the game's default)",
                [&dataRoot](const std::string& value) {
                    dataRoot = value;
                    return std::string();
                });
    table.Flag("--list",
               "only list the pending notifications, oldest due first:\n"
               "id, due time (local), title and message, one a line",
               [&list] { list = true; });
    if (auto status = table.Parse(argc, argv, std::cout, std::cerr)) return *status;

    if (!dataRoot.empty()) engine::Paths::SetDataRoot(std::filesystem::absolute(dataRoot).string());
    const std::string root = engine::Paths::DataRoot();
    if (!std::filesystem::is_directory(root)) {
        // No game data yet: nothing is pending.
        if (list) std::cout << "no pending notifications\n";
        return 0;
    }
    try {
        engine::Prefs::Open(engine::Paths::PrefsFile());
    } catch (const std::exception& e) {
        std::cerr << "brimble-notify: " << e.what() << "\n";
        return 1;
    }
    int status = 0;
    if (list) {
        auto pending = device::LocalNotifications::Pending();
        if (pending.empty()) std::cout << "no pending notifications\n";
        for (const auto& n : pending)
            std::cout << n.id << "\t" << LocalTime(n.dueTime) << "\t" << n.title << "\t" << n.message << "\n";
    } else if (auto claim = device::LocalNotifications::TryClaim(root)) {
        int shown = device::LocalNotifications::DeliverDue(std::time(nullptr));
        if (!engine::Prefs::Save()) status = 1;
        if (shown) engine::Log::Info("brimble-notify: " + std::to_string(shown) + " notification(s) shown");
    } else {
        engine::Log::Info("brimble-notify: the game is running and shows its own notifications");
    }
    engine::Prefs::Close();
    return status;
}
