#include "platform/device/LocalNotifications.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"

namespace brimble::device {
namespace {

using engine::Prefs;
using nlohmann::json;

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
    return {{"id", n.id},       {"title", n.title}, {"message", n.message}, {"delay", n.delaySeconds},
            {"due", n.dueTime}, {"look", look}};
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

bool Earlier(const PendingNotification& a, const PendingNotification& b) {
    return a.dueTime != b.dueTime ? a.dueTime < b.dueTime : a.id < b.id;
}

using ById = std::map<std::int32_t, PendingNotification>;

// A Schedule (a notification) or a Cancel (ids) made before the stored list could be read.
struct Change {
    std::optional<PendingNotification> scheduled;
    std::vector<std::int32_t> cancelled;
};

void Apply(ById& list, const Change& change) {
    if (change.scheduled) list[change.scheduled->id] = *change.scheduled;
    for (std::int32_t id : change.cancelled) list.erase(id);
}

// The pending list as this process knows it. Once the delivery claim is held, the stored list
// is read once and then kept here: Schedule and Cancel change it in memory, and Flush writes
// it whole, once for all the changes made since the last write. Without the claim another
// process (brimble-notify) may be changing the stored list, so nothing is written and the
// changes wait in `queued` for the list read under the claim.
struct Book {
    ById list;           // while `known`
    bool known = false;  // `list` is the stored list (of `file`) with the changes since
    std::string file;
    bool dirty = false;  // changes not yet written
    std::vector<Change> queued;
    int claims = 0;  // Claim objects alive in this process
};

Book& TheBook() {
    static Book& book = *new Book;  // never destroyed: a claim may outlive static destructors
    return book;
}

ById ReadStored() {
    Prefs::Reload(LocalNotifications::StoreKey);  // another process may have changed it since Open
    ById list;
    for (auto& n : Load()) list[n.id] = std::move(n);
    return list;
}

// True when the book holds the stored list: read now if the claim is held and it was not yet.
bool EnsureKnown() {
    Book& b = TheBook();
    if (b.known && b.file == Prefs::FilePath()) return true;
    if (b.claims == 0) return false;
    b.list = ReadStored();
    for (const Change& change : b.queued) Apply(b.list, change);
    b.queued.clear();
    b.known = true;
    b.file = Prefs::FilePath();
    return true;
}

std::vector<PendingNotification> Sorted(const ById& list) {
    std::vector<PendingNotification> out;
    out.reserve(list.size());
    for (const auto& [id, n] : list) out.push_back(n);
    std::stable_sort(out.begin(), out.end(), Earlier);
    return out;
}

// Writes the book's list to the store and saves it (the caller holds the claim).
void Write(Book& b) {
    json out = json::array();
    for (const auto& n : Sorted(b.list)) out.push_back(ToJson(n));
    if (out.empty())
        Prefs::DeleteKey(LocalNotifications::StoreKey);
    else
        Prefs::SetString(LocalNotifications::StoreKey, out.dump(-1, ' ', false, json::error_handler_t::replace));
    b.dirty = false;
    Prefs::Save();
}

}  // namespace

void LocalNotifications::Schedule(std::int32_t id, std::int64_t delaySeconds, const std::string& title,
                                  const std::string& message, const NotificationLook& look) {
    PendingNotification n;
    n.id = id;
    n.title = title;
    n.message = message;
    n.delaySeconds = delaySeconds;
    n.dueTime = SaturatingAdd(static_cast<std::int64_t>(Now()), delaySeconds);
    n.look = look;
    Book& b = TheBook();
    if (EnsureKnown())
        b.list[id] = std::move(n);
    else
        b.queued.push_back(Change{std::move(n), {}});
    b.dirty = true;
}

void LocalNotifications::Cancel(const std::vector<std::int32_t>& ids) {
    if (ids.empty()) return;
    Book& b = TheBook();
    if (!EnsureKnown()) {
        b.queued.push_back(Change{std::nullopt, ids});
        b.dirty = true;
        return;
    }
    for (std::int32_t id : ids)
        if (b.list.erase(id)) b.dirty = true;
}

bool LocalNotifications::Flush() {
    Book& b = TheBook();
    if (!b.dirty) return true;
    if (!EnsureKnown()) return false;
    Write(b);
    return true;
}

std::vector<PendingNotification> LocalNotifications::Pending() {
    Book& b = TheBook();
    if (EnsureKnown()) return Sorted(b.list);
    ById list = ReadStored();
    for (const Change& change : b.queued) Apply(list, change);
    return Sorted(list);
}

int LocalNotifications::DeliverDue(std::time_t now) {
    Book& b = TheBook();
    if (!EnsureKnown()) return 0;  // never without the claim
    std::vector<PendingNotification> due;
    for (auto it = b.list.begin(); it != b.list.end();) {
        if (it->second.dueTime <= static_cast<std::int64_t>(now)) {
            due.push_back(std::move(it->second));
            it = b.list.erase(it);
        } else {
            ++it;
        }
    }
    if (due.empty()) return 0;
    std::stable_sort(due.begin(), due.end(), Earlier);
    // Removed from the store before they are shown: a crash while showing loses a
    // notification rather than showing it twice.
    Write(b);
    std::shared_ptr<NotificationPresenter> presenter = PresenterSlot() ? PresenterSlot() : DesktopPresenter();
    for (const auto& n : due) {
        bool shown = false;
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

LocalNotifications::Claim::Claim(int fd) : m_fd(fd) { ++TheBook().claims; }

LocalNotifications::Claim::~Claim() {
    // Without a claim the book no longer knows the stored list: another process may change it.
    Book& b = TheBook();
    if (--b.claims == 0) {
        b.known = false;
        b.list.clear();
    }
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

std::unique_ptr<LocalNotifications::Claim> LocalNotifications::WaitClaim(const std::string& dataRoot, double seconds) {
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
