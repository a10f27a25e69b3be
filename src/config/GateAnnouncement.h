#pragma once
// GateAnnouncement: what the gate answer announced beyond the server directory and the
// versions (the package update, the server status, the white list, the maintenance text), and
// ApplyGateInfo, which writes an answer across the concerns: the hosts, port and revision to
// ServerDirectory, the server versions to Versions, the proxy to HttpProxy. Everything runs on
// the main thread; nothing is locked.
#include <cstdint>
#include <string>

namespace brimble {

struct GateInfo;

struct GateAnnouncement {
    static inline std::string PackageUpdateLink;
    static inline std::string PackageUpdateHint;
    static inline bool EnablePackageUpdateHint = true;

    static inline std::int32_t ServerStatus = 0;
    static inline bool UseBackDoor = false;  // this device is on the gate's white list
    static inline std::string SpecialSwitch;
    static inline std::string MaintainDesc;

    // Applies the answer to the settings (see GateInfo.h): the first package-update entry for
    // ClientSettings::ChannelId, then the first server-list entry for the current platform.
    // True when such an entry was found. Throws GateAnswerError when that entry is malformed;
    // the settings of the steps before the failing one have been set then.
    static bool ApplyGateInfo(const GateInfo& info);

    static void RestoreDefaults();
};

}  // namespace brimble
