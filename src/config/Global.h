#pragma once
// Global: the host's static configuration as the scripts see it (the "Global" table).
//
// The concerns live in classes of their own, which Global unites under the names the scripts
// use: Versions (the client's and the servers' versions and their arithmetic),
// ServerDirectory (hosts, ports, resolved addresses, the address cache in the persistent
// store, the order of address sources, URL builders), HttpProxy, HintTexts (the texts in three
// languages). Global itself holds the client's remaining settings, what the gate announced,
// the device facts, and ApplyGateInfo, which writes the gate answer across them. It has no
// instances. Everything runs on the main thread; nothing is locked. Secrets (cipher keys,
// gate domain) have no value in code: the settings file supplies them.
#include <cstdint>
#include <string>

#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"

namespace brimble {

struct GateInfo;

class Global : public Versions, public ServerDirectory, public HttpProxy, public HintTexts {
public:
    Global() = delete;

    // ---- Client and build ----
    static inline std::int32_t ChannelId = 2;
    static inline std::int32_t ProductMode = 3;  // for the scripts
    // The platform name this client matches against the gate's server list.
    static inline std::string Platform = "android";

    // ---- Cipher keys (16, 24 or 32 bytes; from the settings file) ----
    static inline std::string KeyValueGeneral;  // the scripts' general key
    static inline std::string KeyValueLua;      // key of stored script texts
    static inline std::string KeyValueProto;    // key of protocol payloads and of the gate query

    // ---- Screen-fit flags for the scripts (the host does not read them) ----
    static inline bool fitWidth = false;
    static inline bool fitHeight = false;

    // ---- Links and announcements ----
    static inline std::string UploadQuestionLink;  // not empty: error dialogs offer the report button
    static inline std::string PackageUpdateLink;
    static inline std::string PackageUpdateHint;
    static inline bool EnablePackageUpdateHint = true;

    // ---- What the gate announced (its versions are in Versions, its revision in ServerDirectory) ----
    static inline std::int32_t ServerStatus = 0;
    static inline bool UseBackDoor = false;  // this device is on the gate's white list
    static inline std::string SpecialSwitch;
    static inline std::string MaintainDesc;

    // ---- Device and platform ----
    static std::string deviceIdentifier();
    static std::string httpPrefix();       // "http://"
    static std::string currentPlatform();  // Platform, matched against gate entries
    // Opens an http or https URL in the device's web browser (logged where there is none).
    static void OpenURL(const std::string& url);

    // ---- Gate answer ----
    // Applies the answer to the settings (see GateInfo.h): the first package-update entry for
    // ChannelId, then the first server-list entry for currentPlatform(). True when such an
    // entry was found. Throws GateAnswerError when that entry is malformed; the settings of
    // the steps before the failing one have been set then.
    static bool ApplyGateInfo(const GateInfo& info);

    // Restores every setting of every concern to its compiled-in default (secrets become
    // empty again).
    static void RestoreDefaults();
};

}  // namespace brimble
