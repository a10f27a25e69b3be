#pragma once
// HintTexts: the texts the launch shows, by HintCode, in three languages, and the language in
// effect (stored under "Language", else the system's).
#include <cstdint>
#include <string>
#include <vector>

#include "platform/engine/EnumNames.h"
#include "platform/http/HttpTypes.h"

namespace brimble::http {
class HttpRequest;
}

namespace brimble {

// Index into the three hint tables.
enum class HintCode : std::int32_t {
    None = 0,
    NoNetwork = 1,
    Gate = 2,
    ResourceServer = 3,
    GameServer = 4,
    RequestError = 5,
    RequestAborted = 6,
    RequestConnectionTimeOut = 7,
    RequestTimedOut = 8,
    RequestStatusCode = 9,
    DownloadLaunchFile = 10,
    DownloadGameFile = 11,
    UpdateLaunchFile = 12,
    UpdateGameFile = 13,
    Retry = 14,
    Upload = 15,
    OutOfDiskSpace = 16,
    GameInitializing = 17,
};

constexpr int HintCodeCount = 18;

// The names the scripts and log lines use.
inline constexpr EnumName<HintCode> kHintCodeNames[] = {
    {"None", HintCode::None},
    {"NoNetwork", HintCode::NoNetwork},
    {"Gate", HintCode::Gate},
    {"ResourceServer", HintCode::ResourceServer},
    {"GameServer", HintCode::GameServer},
    {"RequestError", HintCode::RequestError},
    {"RequestAborted", HintCode::RequestAborted},
    {"RequestConnectionTimeOut", HintCode::RequestConnectionTimeOut},
    {"RequestTimedOut", HintCode::RequestTimedOut},
    {"RequestStatusCode", HintCode::RequestStatusCode},
    {"DownloadLaunchFile", HintCode::DownloadLaunchFile},
    {"DownloadGameFile", HintCode::DownloadGameFile},
    {"UpdateLaunchFile", HintCode::UpdateLaunchFile},
    {"UpdateGameFile", HintCode::UpdateGameFile},
    {"Retry", HintCode::Retry},
    {"Upload", HintCode::Upload},
    {"OutOfDiskSpace", HintCode::OutOfDiskSpace},
    {"GameInitializing", HintCode::GameInitializing},
};
inline const char* HintCodeName(HintCode code) { return NameIn(kHintCodeNames, code, "Unknown"); }

struct HintTexts {
    // ---- Language codes ----
    static constexpr std::int32_t LANGUAGE_CN_HANS = 1;
    static constexpr std::int32_t LANGUAGE_EN = 2;
    static constexpr std::int32_t LANGUAGE_CN_HANT = 3;

    // ---- Hint texts by HintCode, one table per language (18 entries each) ----
    static std::vector<std::string> HintMessageCN_Hans;
    static std::vector<std::string> HintMessageCN_Hant;
    static std::vector<std::string> HintMessageEN;

    // The language code stored under "Language", or -1 when there is none.
    static std::int32_t GetLanguage();
    // Stores any code under "Language" and saves the store at once.
    static void SetLanguage(std::int32_t languageCode);
    // The stored code when it is 1, 2 or 3; otherwise from the system language: Chinese and
    // simplified Chinese 1, traditional Chinese 3, anything else 2 (English).
    static std::int32_t GetValidLangauge();
    // The text for a code in the language in effect. Throws std::out_of_range for a code the
    // table has no entry for (outside 0 to 17 with the built-in tables).
    static std::string GetHintMessage(HintCode code);
    // The text for the outcome of an HTTP request: for a finished request whose response is
    // not a success, the status-code text, ": " and the status; the matching text for error,
    // aborted and the two time-outs; otherwise the empty text.
    static std::string GetHttpHintMessage(http::RequestState state, bool hasResponse, int statusCode);
    static std::string GetHttpHintMessage(const http::HttpRequest& request);

    // The built-in tables again.
    static void RestoreDefaults();

private:
    static constexpr const char* LANGUAGE_KEY = "Language";
};

}  // namespace brimble
