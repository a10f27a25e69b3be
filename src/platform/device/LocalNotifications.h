#pragma once
// The device's local-notification service, our own: notifications that are shown at a later
// time, also when the game is not running.
//
// What it promises:
// - Schedule adds the notification (id, title, message, due time, look, and the delay it was
//   given) to the pending list; Flush writes the list to the persistent store under
//   "Brimble_LocalNotifications" and saves the store, so that it survives the process. A
//   repeated id replaces the pending notification of that id (one pending notification per
//   id). Schedule and Cancel cost little whatever the length of the list; Flush writes the
//   whole list once for all the changes since the last write (the host flushes once a frame
//   and when it ends: NotificationDelivery).
// - Cancel removes the pending notifications of the ids given: none of them is shown
//   afterwards. Ids not pending are ignored; an empty list changes nothing.
// - DeliverDue shows every pending notification whose due time has come, in due-time order,
//   removes it from the store and saves the store: each is shown once. A notification whose
//   due time lies in the past when it is scheduled (a negative delay) is due at once.
// - Nothing is delivered or written without the delivery claim (below). Changes made without
//   it wait in memory; once this process holds a claim, the stored list is read again from the
//   store file (brimble-notify may have delivered and removed entries meanwhile) and the
//   changes are applied to it. DeliverDue without the claim shows nothing; Flush without it
//   writes nothing and returns false. Flush before the last claim of the process is released:
//   the changes not yet written are dropped then.
// - Showing goes to the presenter: by default the desktop's notification service (libnotify)
//   when a session bus is there, otherwise one log line "notification <id>: <title>: <message>".
// - While the game runs it holds the delivery claim (a lock on "notifications.lock" in the
//   data root); the stand-alone program brimble-notify delivers only when it can take that
//   claim, so the two never deliver the same notification.
// Main thread only (or, in brimble-notify, its one thread).
#include <cstdint>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace brimble::device {

// How a notification looks and sounds.
struct NotificationLook {
    std::uint8_t red = 128, green = 128, blue = 128, alpha = 255;  // background colour
    bool sound = true;
    bool vibration = false;
    bool lights = false;
    std::string largeIcon;                 // empty: none
    std::optional<std::string> soundName;  // absent: the default sound
    std::string channel = "default";
};

struct PendingNotification {
    std::int32_t id = 0;
    std::string title;
    std::string message;
    std::int64_t delaySeconds = 0;  // as given to Schedule
    std::int64_t dueTime = 0;       // seconds since the epoch
    NotificationLook look;
};

// Shows one notification. Returns false when it could not (the service then logs it).
class NotificationPresenter {
public:
    virtual ~NotificationPresenter() = default;
    virtual bool Show(const PendingNotification& notification) = 0;
};

// The default presenter: libnotify when a session bus is reachable, otherwise false.
std::shared_ptr<NotificationPresenter> DesktopPresenter();

class LocalNotifications {
public:
    static constexpr const char* StoreKey = "Brimble_LocalNotifications";

    static void Schedule(std::int32_t id, std::int64_t delaySeconds, const std::string& title, const std::string& message,
                         const NotificationLook& look);
    static void Cancel(const std::vector<std::int32_t>& ids);
    // Writes the changes made since the last write, when there are any and the claim is held;
    // false when they wait for the claim.
    static bool Flush();
    // The pending notifications, in due-time order (then id).
    static std::vector<PendingNotification> Pending();
    // Shows and removes the notifications due at `now`; returns how many were shown.
    static int DeliverDue(std::time_t now);

    // Null restores the default presenter.
    static void SetPresenter(std::shared_ptr<NotificationPresenter> presenter);
    // Where "now" comes from for Schedule (tests fix it); empty restores the real clock.
    static void SetClock(std::time_t (*now)());

    // The delivery claim on the data root's "notifications.lock": held while the object lives.
    class Claim {
    public:
        ~Claim();
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;

    private:
        friend class LocalNotifications;
        explicit Claim(int fd);
        int m_fd;
    };
    // Null when another process holds the claim (or the lock file cannot be made).
    static std::unique_ptr<Claim> TryClaim(const std::string& dataRoot);
    // Waits up to `seconds` for the claim (brimble-notify holds it only while it delivers).
    static std::unique_ptr<Claim> WaitClaim(const std::string& dataRoot, double seconds);
    // The program's own claim, taken before it opens the store so that brimble-notify cannot
    // change the stored list under it; NotificationDelivery uses it when it is held.
    static void HoldProcessClaim(std::unique_ptr<Claim> claim);
    static bool ProcessClaimHeld();
};

}  // namespace brimble::device
