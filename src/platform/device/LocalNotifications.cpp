/*
 * Keeps scheduled notifications as a JSON array under one preferences key and delivers those whose
 * time has come. Each change loads the whole list, edits it and writes it back sorted, so the
 * store is the only copy and survives a restart. Delivery takes the due entries out of the store,
 * then hands them to the presenter, with the log as fallback. A separate file lock lets one
 * process at a time claim the notifications under a data root; the scheduling and delivery code
 * does not check it.
 */
#include "platform/device/LocalNotifications.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <limits>
#include <nlohmann/json.hpp>

#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"

namespace brimble::device {
namespace {

using nlohmann::json;
using engine::Prefs;

// Empty until SetPresenter is called; DeliverDue then falls back to the desktop's presenter. A
// function-local static is ready even when used during static initialisation.
std::shared_ptr<NotificationPresenter>& PresenterSlot() {
    static std::shared_ptr<NotificationPresenter> presenter;
    return presenter;
}

// Null means the system time. Only Schedule reads this clock; DeliverDue is given its time by the
// caller.
std::time_t (*g_clock)() = nullptr;

std::time_t Now() { return g_clock ? g_clock() : std::time(nullptr); }

// An overflow needs two operands of the same sign, so the sign of b tells which limit was passed.
// A huge delay thus becomes a due time that is never reached instead of wrapping into the past.
std::int64_t SaturatingAdd(std::int64_t a, std::int64_t b) {
    std::int64_t sum;
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

json ToJson(const PendingNotification& n) {
    const NotificationLook& l = n.look;
    json look = {{"color", {l.red, l.green, l.blue, l.alpha}},
                 {"sound", l.sound},
                 {"vibration", l.vibration},
                 {"lights", l.lights},
                 {"largeIcon", l.largeIcon},
                 {"channel", l.channel}};
    if (l.soundName) look["soundName"] = *l.soundName;
    return {{"id", n.id},           {"title", n.title},  {"message", n.message},
            {"delay", n.delaySeconds}, {"due", n.dueTime}, {"look", look}};
}

// Throws when id, title, message or due is missing or has the wrong type, and Load then drops the
// entry. A missing look keeps the defaults, but a look that is present must hold a color with four
// numbers.
PendingNotification FromJson(const json& j) {
    PendingNotification n;
    n.id = j.at("id").get<std::int32_t>();
    n.title = j.at("title").get<std::string>();
    n.message = j.at("message").get<std::string>();
    n.delaySeconds = j.value("delay", std::int64_t{0});
    n.dueTime = j.at("due").get<std::int64_t>();
    if (auto it = j.find("look"); it != j.end()) {
        NotificationLook& l = n.look;
        const json& c = it->at("color");
        l.red = c.at(0).get<std::uint8_t>();
        l.green = c.at(1).get<std::uint8_t>();
        l.blue = c.at(2).get<std::uint8_t>();
        l.alpha = c.at(3).get<std::uint8_t>();
        l.sound = it->value("sound", true);
        l.vibration = it->value("vibration", false);
        l.lights = it->value("lights", false);
        l.largeIcon = it->value("largeIcon", std::string());
        if (it->contains("soundName")) l.soundName = it->at("soundName").get<std::string>();
        l.channel = it->value("channel", std::string("default"));
    }
    return n;
}

// The stored list. An unreadable entry (or list) is logged and skipped, never fatal.
std::vector<PendingNotification> Load() {
    std::vector<PendingNotification> list;
    const std::string text = Prefs::GetString(LocalNotifications::StoreKey);
    if (text.empty()) return list;
    // With exceptions off, broken text yields a discarded value, which is not an array and so
    // takes the warning path below.
    json stored = json::parse(text, nullptr, false);
    if (!stored.is_array()) {
        engine::Log::Warning(std::string("local notifications: the stored list under ") + LocalNotifications::StoreKey +
                             " is not a JSON array; it is ignored");
        return list;
    }
    for (const json& entry : stored) {
        try {
            list.push_back(FromJson(entry));
        } catch (const std::exception& e) {
            engine::Log::Warning(std::string("local notifications: a stored entry is unreadable (") + e.what() +
                                 "); it is dropped");
        }
    }
    return list;
}

// Orders by due time, then by id, so the stored text does not depend on the order of scheduling.
// An empty list removes the key, which Load reads as an empty list.
void Store(std::vector<PendingNotification> list) {
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) {
        return a.dueTime != b.dueTime ? a.dueTime < b.dueTime : a.id < b.id;
    });
    json out = json::array();
    for (auto& n : list) out.push_back(ToJson(n));
    if (list.empty()) Prefs::DeleteKey(LocalNotifications::StoreKey);
    else Prefs::SetString(LocalNotifications::StoreKey, out.dump(-1, ' ', false, json::error_handler_t::replace));
    Prefs::Save();
}

}  // namespace

void LocalNotifications::Schedule(std::int32_t id, std::int64_t delaySeconds, const std::string& title,
                                  const std::string& message, const NotificationLook& look) {
    std::vector<PendingNotification> list = Load();
    // An id is pending at most once: scheduling it again replaces the earlier entry.
    std::erase_if(list, [id](auto& n) { return n.id == id; });
    PendingNotification n;
    n.id = id;
    n.title = title;
    n.message = message;
    n.delaySeconds = delaySeconds;
    // The due time is absolute: at 1000 with a delay of 60 it is 1060. A zero or negative delay is
    // due at the next delivery.
    n.dueTime = SaturatingAdd(static_cast<std::int64_t>(Now()), delaySeconds);
    n.look = look;
    list.push_back(std::move(n));
    Store(std::move(list));
}

void LocalNotifications::Cancel(const std::vector<std::int32_t>& ids) {
    if (ids.empty()) return;
    std::vector<PendingNotification> list = Load();
    const std::size_t before = list.size();
    std::erase_if(list, [&ids](auto& n) { return std::find(ids.begin(), ids.end(), n.id) != ids.end(); });
    // Nothing is written when no id matched.
    if (list.size() != before) Store(std::move(list));
}

std::vector<PendingNotification> LocalNotifications::Pending() {
    std::vector<PendingNotification> list = Load();
    std::stable_sort(list.begin(), list.end(), [](auto& a, auto& b) {
        return a.dueTime != b.dueTime ? a.dueTime < b.dueTime : a.id < b.id;
    });
    return list;
}

// Returns how many notifications were due, including those that reached only the log.
int LocalNotifications::DeliverDue(std::time_t now) {
    std::vector<PendingNotification> list = Pending();
    std::vector<PendingNotification> due, rest;
    // The bound is inclusive: with now at 100, an entry due at 100 is delivered and one due at 101
    // stays. Pending has sorted the list, so the earliest is shown first.
    for (auto& n : list) (n.dueTime <= static_cast<std::int64_t>(now) ? due : rest).push_back(std::move(n));
    if (due.empty()) return 0;
    // Removed from the store before they are shown: a crash while showing loses a
    // notification rather than showing it twice.
    Store(std::move(rest));
    std::shared_ptr<NotificationPresenter> presenter = PresenterSlot() ? PresenterSlot() : DesktopPresenter();
    for (const auto& n : due) {
        bool shown = false;
        // An exception from the presenter counts as not shown and does not stop the remaining
        // ones.
        try {
            shown = presenter && presenter->Show(n);
        } catch (const std::exception& e) {
            engine::Log::Warning(std::string("local notifications: the presenter failed: ") + e.what());
        }
        if (!shown) engine::Log::Info("notification " + std::to_string(n.id) + ": " + n.title + ": " + n.message);
    }
    return static_cast<int>(due.size());
}

void LocalNotifications::SetPresenter(std::shared_ptr<NotificationPresenter> presenter) {
    PresenterSlot() = std::move(presenter);
}

void LocalNotifications::SetClock(std::time_t (*now)()) { g_clock = now; }

LocalNotifications::Claim::~Claim() {
    if (m_fd >= 0) ::close(m_fd);  // closing releases the lock
}

std::unique_ptr<LocalNotifications::Claim> LocalNotifications::TryClaim(const std::string& dataRoot) {
    const std::string path = dataRoot + "/notifications.lock";
    // Close-on-exec matters because a flock lock lasts while any copy of the descriptor is open: a
    // started program that inherited it would keep the claim alive.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    // Does not wait: null is returned when another open of the file holds the lock, just as when
    // the file cannot be opened.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<Claim>(new Claim(fd));
}

std::unique_ptr<LocalNotifications::Claim> LocalNotifications::WaitClaim(const std::string& dataRoot,
                                                                         double seconds) {
    // The steady clock keeps the deadline unaffected by changes to the system time. The first try
    // comes before the deadline check, so zero seconds still makes one attempt.
    const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto claim = TryClaim(dataRoot)) return claim;
        if (std::chrono::steady_clock::now() >= end) return nullptr;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

namespace {
// Holds the claim for the rest of the process unless it is replaced.
std::unique_ptr<LocalNotifications::Claim>& ProcessClaim() {
    static std::unique_ptr<LocalNotifications::Claim> claim;
    return claim;
}
}  // namespace

// Replacing the held claim destroys it and so releases its lock; passing null just lets go.
void LocalNotifications::HoldProcessClaim(std::unique_ptr<Claim> claim) { ProcessClaim() = std::move(claim); }

bool LocalNotifications::ProcessClaimHeld() { return ProcessClaim() != nullptr; }

}  // namespace brimble::device
