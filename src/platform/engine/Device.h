#pragma once
// Facts about the device the host runs on: its identifier, name and model, the system
// language, network reachability and the screen sleep time-out.
//
// Each fact is derived from the machine when first read (the language at every read) and can
// be overridden (the settings file's "Device" section does, and so do tests):
// - Identifier: 32 lower-case hexadecimal digits, a keyed SHA-256 digest of /etc/machine-id
//   (or /var/lib/dbus/machine-id, or the host name when neither exists). The machine id itself
//   is never passed on, since it is meant to stay on the machine.
// - Name: the host name. Model: the machine's product name from the firmware tables, or the
//   kernel name and architecture ("Linux x86_64").
// - SystemLanguage: from LC_ALL, LC_MESSAGES or LANG (the first that is set), e.g. zh_CN is
//   simplified Chinese, zh_TW, zh_HK and zh_MO traditional Chinese, zh alone Chinese.
// - NetworkReachable: with the automatic setting, true when an interface other than the
//   loopback is up and running with an IPv4 or IPv6 address; an override answers true or
//   false without looking.
// - SleepTimeout: only stored; a headless host has no screen to keep awake.
#include <optional>
#include <string>
#include <string_view>

namespace brimble::engine {

// The system language as far as the host needs to tell it apart.
enum class Language {
    Unknown,  // no language set, or the C / POSIX locale
    Chinese,  // Chinese without script or region
    ChineseSimplified,
    ChineseTraditional,
    English,
    Other,  // any other language
};

// "Unknown", "Chinese", "ChineseSimplified", "ChineseTraditional", "English", "Other".
const char* LanguageName(Language language);
// The language of one of the names above; empty for any other text.
std::optional<Language> LanguageFromName(std::string_view name);
// The language of a locale or language tag such as "zh_TW.UTF-8", "zh-Hant", "fr_FR", "C".
Language LanguageFromLocale(std::string_view tag);

class Device {
public:
    // Sleep time-out values besides a number of seconds.
    static constexpr int NeverSleep = -1;
    static constexpr int SystemSetting = -2;

    static const std::string& Identifier();
    static void SetIdentifier(const std::string& identifier);
    static const std::string& Name();
    static void SetName(const std::string& name);
    static const std::string& Model();
    static void SetModel(const std::string& model);

    static Language SystemLanguage();
    static void SetSystemLanguage(Language language);

    static bool NetworkReachable();
    // True or false fixes the answer; an empty optional goes back to looking at the interfaces.
    static void SetNetworkReachable(std::optional<bool> reachable);

    static int SleepTimeout();
    static void SetSleepTimeout(int timeout);

    // Drops every override: each fact is derived from the machine again at its next read.
    static void Reset();
};

}  // namespace brimble::engine
