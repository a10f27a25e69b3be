#pragma once
// NotificationScheduler lets the scripts schedule local notifications and withdraw them. It is
// a thin static class over the device's local-notification service
// (platform/device/LocalNotifications.h) and fixes the look of every notification: grey
// background (128, 128, 128, 255), sound on, no vibration, no lights, no large icon, the
// default sound, channel "default". The scripts choose the id, the texts and the delay.
//
// NotificationDelivery (a component the host carries on "HostServices") shows the due
// notifications while the game runs: at its start (those that fell due while the game was not
// running) and then once a second. It holds the service's delivery claim while it lives, and
// writes the scripts' changes of the list once a frame and when it is destroyed.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/device/LocalNotifications.h"
#include "platform/engine/Component.h"

namespace brimble {

class NotificationScheduler {
public:
    // The look passed with every notification.
    static device::NotificationLook Look();
    // Shows a notification with this id, title and message delaySeconds from now (the delay
    // handed on as a signed 64-bit number; 0 and negative delays are due at once). A pending
    // notification of the same id is replaced.
    static void ScheduleNotification(std::int32_t id, const std::string& title, const std::string& msg,
                                     std::int32_t delaySeconds);
    // Cancels the pending notifications with these ids; an empty array cancels nothing.
    static void CleanNotification(const std::vector<std::int32_t>& ids);
};

class NotificationDelivery : public engine::Component {
public:
    static constexpr float Interval = 1.0f;  // seconds of unscaled time between checks

protected:
    void Start() override;
    void Update() override;
    void OnDestroy() override;

private:
    void Deliver();
    void Flush();
    std::unique_ptr<device::LocalNotifications::Claim> m_claim;
    double m_nextCheck = 0;
};

}  // namespace brimble
