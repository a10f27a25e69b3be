#pragma once
// ClientSettings: the client's own settings (distribution channel, product mode, the platform
// it matches against the gate's server list, the screen-fit flags, the problem-report page)
// and the device facts the gate query and the scripts read. Everything runs on the main
// thread; nothing is locked.
#include <cstdint>
#include <string>

namespace brimble {

struct ClientSettings {
    static inline std::int32_t ChannelId = 2;
    static inline std::int32_t ProductMode = 3;  // for the scripts
    // The platform name this client matches against the gate's server list.
    static inline std::string Platform = "android";

    // Screen-fit flags for the scripts (the host does not read them).
    static inline bool fitWidth = false;
    static inline bool fitHeight = false;

    // Not empty: error dialogs offer the report button, which opens this page.
    static inline std::string UploadQuestionLink;

    static std::string deviceIdentifier();
    static std::string httpPrefix();       // "http://"
    static std::string currentPlatform();  // Platform, matched against gate entries

    static void RestoreDefaults();
};

}  // namespace brimble
