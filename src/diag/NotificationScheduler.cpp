#include "diag/NotificationScheduler.h"

#include <ctime>

#include "platform/engine/Log.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Time.h"

namespace brimble {

device::NotificationLook NotificationScheduler::Look() {
    device::NotificationLook look;
    look.red = look.green = look.blue = 128;
    look.alpha = 255;
    look.sound = true;
    look.vibration = false;
    look.lights = false;
    look.largeIcon = "";
    look.soundName.reset();
    look.channel = "default";
    return look;
}

void NotificationScheduler::ScheduleNotification(std::int32_t id, const std::string& title, const std::string& msg,
                                                 std::int32_t delaySeconds) {
    device::LocalNotifications::Schedule(id, static_cast<std::int64_t>(delaySeconds), title, msg, Look());
}

void NotificationScheduler::CleanNotification(const std::vector<std::int32_t>& ids) {
    device::LocalNotifications::Cancel(ids);
}

void NotificationDelivery::Start() { Deliver(); }

// The scripts' changes of a frame are written once, at the next frame (or by a delivery).
void NotificationDelivery::Update() {
    if (engine::Time::realtimeSinceStartup() >= m_nextCheck) Deliver();
    Flush();
}

void NotificationDelivery::Flush() {
    try {
        device::LocalNotifications::Flush();
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("local notifications: writing the pending list failed: ") + e.what());
    }
}

void NotificationDelivery::Deliver() {
    // Set before anything can return or fail, so a missed claim or a failed delivery is retried
    // after a full Interval and not on every frame. A check at 12.5 seconds puts the next at 13.5.
    m_nextCheck = engine::Time::realtimeSinceStartup() + Interval;
    // brimble-notify may be delivering right now: the claim is taken when it is free.
    if (!device::LocalNotifications::ProcessClaimHeld() && !m_claim)
        m_claim = device::LocalNotifications::TryClaim(engine::Paths::DataRoot());
    // Goes on if the process holds the claim, even when it was not taken through this component;
    // otherwise the due notifications wait for a later check.
    if (!device::LocalNotifications::ProcessClaimHeld() && !m_claim) return;
    // With the claim, the stored list is read again and the changes made without it applied.
    try {
        device::LocalNotifications::DeliverDue(std::time(nullptr));
    } catch (const std::exception& e) {
        engine::Log::Warning(std::string("local notifications: delivery failed: ") + e.what());
    }
}

void NotificationDelivery::OnDestroy() {
    Flush();
    m_claim.reset();
}

}  // namespace brimble
