#pragma once
// The settings file: a JSON object whose members are sections named after the classes whose
// settings they set ("Global", "AppConst", "Device", "HttpManager", "DataDecode",
// "NetworkFetcher", ...), each an object of setting names and values:
//
//     { "Global": { "GateHost": "gate.example.test", "KeyValueProto": "0123456789abcdef" },
//       "Device": { "SystemLanguage": "zh_TW", "NetworkReachable": "auto" } }
//
// Every member is optional; what the file leaves out keeps its compiled-in default. Loading
// is all or nothing: the whole file is checked first, and on any error (not JSON, a member
// named twice, a section that is not an object, a value of the wrong type or one its owner
// refuses, an unknown section or member) SettingsError is thrown naming the file and the
// member, and no setting changes. An unknown name is told with the closest known one ("did
// you mean DPlusAddress?"), since a misspelt setting would otherwise keep its default.
#include <string>

#include "config/SettingsRegistry.h"

namespace brimble {

class SettingsFile {
public:
    // Reads the file and applies it. Throws SettingsError.
    static void Load(const std::string& path);
    // The same for a text already read; `source` names it in messages.
    static void LoadText(const std::string& text, const std::string& source);
};

// Registration of this folder's settings: "Global", "Device" (Identifier, Name, Model,
// SystemLanguage as a language name such as "ChineseTraditional" or a locale such as
// "zh_TW.UTF-8", NetworkReachable as true, false or "auto") and "AppConst".
void RegisterGlobalSettings();
void RegisterDeviceSettings();
void RegisterAppConstSettings();
// All three.
void RegisterConfigSettings();

}  // namespace brimble
