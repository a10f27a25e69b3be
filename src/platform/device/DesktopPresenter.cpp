// The desktop's notification service through libnotify; only this file sees it.
#include <libnotify/notify.h>

#include <unistd.h>
#include <cstdlib>
#include <mutex>
#include <string>

#include "platform/device/LocalNotifications.h"
#include "platform/engine/Log.h"

namespace brimble::device {
namespace {

// A session bus is there when its address is given or the per-user bus socket exists.
bool SessionBusPresent() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    return runtime && *runtime && ::access((std::string(runtime) + "/bus").c_str(), F_OK) == 0;
}

// Shows notifications on the desktop. A false result from Show makes DeliverDue write the
// notification to the log instead.
class LibnotifyPresenter final : public NotificationPresenter {
public:
    bool Show(const PendingNotification& n) override {
        if (!Ready()) return false;
        NotifyNotification* note = notify_notification_new(n.title.c_str(), n.message.c_str(), nullptr);
        if (!note) return false;
        // The hint is sent only to silence the notification; without it the desktop decides about
        // sound.
        if (!n.look.sound) notify_notification_set_hint(note, "suppress-sound", g_variant_new_boolean(TRUE));
        if (n.look.soundName)
            notify_notification_set_hint(note, "sound-name", g_variant_new_string(n.look.soundName->c_str()));
        notify_notification_set_category(note, n.look.channel.c_str());
        GError* error = nullptr;
        const bool shown = notify_notification_show(note, &error);
        // GLib hands the error over to the caller, who must free it once the message has been
        // copied.
        if (error) {
            engine::Log::Warning(std::string("local notifications: the desktop refused the notification: ") +
                                 error->message);
            g_error_free(error);
        }
        // Drops our reference to the local object; a notification already on screen stays there.
        g_object_unref(G_OBJECT(note));
        return shown;
    }

private:
    bool Ready() {
        // Tried once, at the first Show, and the answer is kept: a session bus that appears later
        // is not noticed. The bus test comes first, so libnotify is not started without one.
        std::call_once(m_once, [this] { m_ready = SessionBusPresent() && notify_init("Brimble"); });
        return m_ready;
    }
    std::once_flag m_once;
    bool m_ready = false;
};

}  // namespace

std::shared_ptr<NotificationPresenter> DesktopPresenter() {
    static std::shared_ptr<NotificationPresenter> presenter = std::make_shared<LibnotifyPresenter>();
    return presenter;
}

}  // namespace brimble::device
