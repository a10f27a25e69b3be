#include "config/SettingsFile.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include <nlohmann/json.hpp>

#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/GateAnnouncement.h"
#include "config/HintTexts.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"
#include "framework/AppConst.h"
#include "platform/engine/ClosestName.h"
#include "platform/engine/Device.h"
#include "platform/engine/JsonText.h"
#include "platform/engine/Log.h"

namespace brimble {

namespace {

using engine::Log;
using nlohmann::json;

// Parses the text, refusing a member named twice in one object (the JSON reader would
// silently keep the last); a fault names the file and the member.
json ParseStrict(const std::string& text, const std::string& source) {
    try {
        return JsonText::Parse(text, true);
    } catch (const JsonTextError& e) {
        // A text with a repeated member is still well-formed JSON, so the words "not valid JSON"
        // are left out for that case. Turning the parser's exception into a SettingsError gives
        // callers of Load one type to catch.
        throw SettingsError("settings file " + source + ": " + (e.repeatedMember() ? "" : "not valid JSON ") + e.what());
    }
}

std::string Joined(const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& n : names) text += (text.empty() ? "" : ", ") + n;
    return text;
}

// For settings that are changed through a setter function and so have no variable whose address
// SettingsRegistry::Add could take. The setter is a plain function pointer, so the lambdas passed
// in must not capture anything.
void AddText(const char* section, const char* name, void (*set)(const std::string&),
             SettingsRegistry::Validator<std::string> validator = {}) {
    SettingsRegistry::AddCustom(section, name, [set, validator](const json& v) -> std::function<void()> {
        // Messages hold only the end of a sentence, because LoadText puts the file and member in
        // front: "settings file a.json: Device.Name should be a text".
        if (!v.is_string()) throw std::invalid_argument("should be a text");
        std::string value = v.get<std::string>();
        // A setting without a rule has an empty validator, and calling an empty std::function
        // would throw.
        if (validator) validator(value);
        return [set, value]() { set(value); };
    });
}

}  // namespace

void SettingsFile::Load(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // The reason is taken from errno at once, before another call can overwrite it.
    if (!in) throw SettingsError("settings file " + path + ": cannot be read: " + std::strerror(errno));
    std::stringstream ss;
    ss << in.rdbuf();
    if (in.bad()) throw SettingsError("settings file " + path + ": cannot be read");
    LoadText(ss.str(), path);
}

namespace {
// The two index files lie side by side in the data folder: one name for both would make the
// game phase read the launch index as its own, so such a file is refused as a whole.
void CheckIndexNamesDiffer(const json& doc, const std::string& source) {
    std::string launch = AppConst::LAUNCH_FILE_NAME, game = AppConst::GAME_FILE_NAME;
    if (const auto section = doc.find("AppConst"); section != doc.end() && section->is_object()) {
        if (const auto v = section->find("LAUNCH_FILE_NAME"); v != section->end() && v->is_string()) launch = *v;
        if (const auto v = section->find("GAME_FILE_NAME"); v != section->end() && v->is_string()) game = *v;
    }
    if (launch == game)
        throw SettingsError("settings file " + source +
                            ": AppConst.LAUNCH_FILE_NAME and AppConst.GAME_FILE_NAME both name \"" + game +
                            "\"; the launch and the game index need names of their own");
}
}  // namespace

void SettingsFile::LoadText(const std::string& text, const std::string& source) {
    const json doc = ParseStrict(text, source);
    if (!doc.is_object()) throw SettingsError("settings file " + source + ": should hold a JSON object");

    std::vector<std::function<void()>> apply;
    for (const auto& [section, members] : doc.items()) {
        // A misspelt name would silently leave the setting at its default: refused, with the
        // closest known name.
        if (!SettingsRegistry::HasSection(section))
            throw SettingsError("settings file " + source + ": unknown section \"" + section + "\"" +
                                engine::DidYouMean(section, SettingsRegistry::Sections()) +
                                "; the sections: " + Joined(SettingsRegistry::Sections()));
        if (!members.is_object()) throw SettingsError("settings file " + source + ": " + section + " should be an object");
        for (const auto& [name, value] : members.items()) {
            const SettingsRegistry::Preparer* prepare = SettingsRegistry::Find(section, name);
            if (!prepare)
                throw SettingsError("settings file " + source + ": unknown member \"" + section + "." + name + "\"" +
                                    engine::DidYouMean(name, SettingsRegistry::Members(section)));
            try {
                apply.push_back((*prepare)(value));
            } catch (const std::invalid_argument& e) {
                throw SettingsError("settings file " + source + ": " + section + "." + name + " " + e.what());
            }
        }
    }
    CheckIndexNamesDiffer(doc, source);
    // Everything checked: now change the settings.
    for (auto& a : apply) a();
}

void RegisterGlobalSettings() {
    using R = SettingsRegistry;
    const char* G = "Global";
    R::Add(G, "ChannelId", &ClientSettings::ChannelId);
    R::Add(G, "MajorVersion", &Versions::MajorVersion, R::Range(0, INT_MAX));
    R::Add(G, "MinorVersion", &Versions::MinorVersion, R::Range(0, INT_MAX));
    R::Add(G, "ProductMode", &ClientSettings::ProductMode);
    R::Add(G, "Platform", &ClientSettings::Platform, R::NotEmpty());
    for (auto [name, target] :
         {std::pair{"KeyValueGeneral", &CipherKeys::KeyValueGeneral}, std::pair{"KeyValueLua", &CipherKeys::KeyValueLua},
          std::pair{"KeyValueProto", &CipherKeys::KeyValueProto}}) {
        R::Add(G, name, target, R::ByteLength({16, 24, 32}));
    }
    R::Add(G, "fitWidth", &ClientSettings::fitWidth);
    R::Add(G, "fitHeight", &ClientSettings::fitHeight);
    R::Add(G, "GateProxy", &HttpProxy::GateProxy);
    R::Add(G, "UploadQuestionLink", &ClientSettings::UploadQuestionLink);
    R::Add(G, "PackageUpdateLink", &GateAnnouncement::PackageUpdateLink);
    R::Add(G, "PackageUpdateHint", &GateAnnouncement::PackageUpdateHint);
    R::Add(G, "EnablePackageUpdateHint", &GateAnnouncement::EnablePackageUpdateHint);
    R::Add(G, "SvnVersion", &ServerDirectory::SvnVersion);
    R::Add(G, "ServerStatus", &GateAnnouncement::ServerStatus);
    R::Add(G, "MinServerVersion", &Versions::MinServerVersion);
    R::Add(G, "MaxServerVersion", &Versions::MaxServerVersion);
    R::Add(G, "CheckServerVersion", &Versions::CheckServerVersion);
    R::Add(G, "UseBackDoor", &GateAnnouncement::UseBackDoor);
    R::Add(G, "SpecialSwitch", &GateAnnouncement::SpecialSwitch);
    R::Add(G, "MaintainDesc", &GateAnnouncement::MaintainDesc);
    R::Add(G, "HintMessageCN_Hans", &HintTexts::HintMessageCN_Hans, R::Count(HintCodeCount));
    R::Add(G, "HintMessageCN_Hant", &HintTexts::HintMessageCN_Hant, R::Count(HintCodeCount));
    R::Add(G, "HintMessageEN", &HintTexts::HintMessageEN, R::Count(HintCodeCount));
    R::Add(G, "GateHost", &ServerDirectory::GateHost);
    R::Add(G, "GatePort", &ServerDirectory::GatePort, R::Range(INT_MIN, 65535));
    R::Add(G, "GameHost", &ServerDirectory::GameHost);
    R::Add(G, "GamePort", &ServerDirectory::GamePort, R::Range(INT_MIN, 65535));
    R::Add(G, "ResourceHost", &ServerDirectory::ResourceHost);
    R::Add(G, "ResourcePostfix", &ServerDirectory::ResourcePostfix);
}

void RegisterDeviceSettings() {
    using engine::Device;
    const char* D = "Device";
    AddText(
        D, "Identifier", [](const std::string& v) { Device::SetIdentifier(v); }, SettingsRegistry::NotEmpty());
    AddText(D, "Name", [](const std::string& v) { Device::SetName(v); });
    AddText(D, "Model", [](const std::string& v) { Device::SetModel(v); });
    SettingsRegistry::AddCustom(D, "SystemLanguage", [](const json& v) -> std::function<void()> {
        if (!v.is_string() || v.get<std::string>().empty())
            throw std::invalid_argument(
                "should be a language name such as \"ChineseTraditional\" or a locale such as \"zh_TW\"");
        const std::string text = v.get<std::string>();
        const engine::Language language = engine::LanguageFromName(text).value_or(engine::LanguageFromLocale(text));
        return [language]() { Device::SetSystemLanguage(language); };
    });
    SettingsRegistry::AddCustom(D, "NetworkReachable", [](const json& v) -> std::function<void()> {
        std::optional<bool> reachable;
        if (v.is_boolean()) {
            reachable = v.get<bool>();
        } else if (!(v.is_string() && v.get<std::string>() == "auto")) {
            throw std::invalid_argument("should be true, false or \"auto\"");
        }
        return [reachable]() { Device::SetNetworkReachable(reachable); };
    });
}

void RegisterAppConstSettings() {
    using R = SettingsRegistry;
    const char* A = "AppConst";
    R::Add(A, "DebugMode", &AppConst::DebugMode);
    R::Add(A, "UpdateMode", &AppConst::UpdateMode);
    R::Add(A, "RemoveUnlistedFiles", &AppConst::RemoveUnlistedFiles);
    R::Add(A, "EnableLog", &AppConst::EnableLog);
    // The index files lie at the top of the data folder under these names.
    R::Add(A, "LAUNCH_FILE_NAME", &AppConst::LAUNCH_FILE_NAME, R::FileName());
    R::Add(A, "GAME_FILE_NAME", &AppConst::GAME_FILE_NAME, R::FileName());
    R::Add(A, "UserId", &AppConst::UserId);
    // Unlike the ports under Global, this one may not be negative; 0 is accepted.
    R::Add(A, "SocketPort", &AppConst::SocketPort, R::Range(0, 65535));
    R::Add(A, "SocketAddress", &AppConst::SocketAddress);
}

void RegisterConfigSettings() {
    RegisterGlobalSettings();
    RegisterDeviceSettings();
    RegisterAppConstSettings();
}

}  // namespace brimble
