/*
 * Chooses the texts the client shows for a hint code or a request outcome. The request functions
 * turn a state into a HintCode, GetHintMessage turns the code into a position in one of three
 * parallel tables, and GetValidLangauge decides which table on every call, so a language change
 * takes effect with the next text. The tables are writable copies of constants kept here, which
 * lets RestoreDefaults undo changes made by scripts.
 */
#include "config/HintTexts.h"

#include <stdexcept>

#include "platform/engine/Device.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpRequest.h"

namespace brimble {

namespace {

using engine::Prefs;

// Entries are found by position, so the three lists must keep the same order and length: position
// 14 is the retry text in each. Entry 0 is empty.
const std::vector<std::string> kHintsCN_Hans = {
    "",
    "无法连接到网络",
    "网关",
    "资源服务器",
    "游戏服务器",
    "请求出错",
    "请求被取消",
    "请求连接超时",
    "请求处理超时",
    "请求返回错误码",
    "下载启动文件",
    "下载游戏文件",
    "更新启动文件",
    "更新游戏文件",
    "重试",
    "问题上报",
    "磁盘空间不足，请确保设备有充足的存储空间",
    "飞船正在驶入玥珈星系...",
};

// The traditional Chinese entry for the gate is the simplified text, as the table has it.
const std::vector<std::string> kHintsCN_Hant = {
    "",
    "無法連接到網路",
    "网关",
    "資原伺服器",
    "遊戲伺服器",
    "請求出錯",
    "請求被取消",
    "請求連接逾時",
    "請求處理超時",
    "請求返回錯誤碼",
    "下載開機檔案",
    "下載遊戲檔",
    "更新開機檔案",
    "更新遊戲檔",
    "重試",
    "問題上報",
    "磁碟空間不足，請確保設備有充足的存儲空間",
    "飛船正在駛入玥珈星系...",
};

const std::vector<std::string> kHintsEN = {
    "",
    "Unable to connect to the network",
    "Gateway",
    "Resource Server",
    "Game Server",
    "Request error",
    "Request cancelled",
    "Connection timed out",
    "Process timed out",
    "Error code",
    "Download startup files",
    "Download game files",
    "Update startup files",
    "Update game files",
    "Retry",
    "Report",
    "Insufficient storage. Please check your disk space",
    "The spaceship is sailing into space...",
};

}  // namespace

// These copies must stay below the constants: within one source file, objects with dynamic
// initialization are initialized in order of definition.
std::vector<std::string> HintTexts::HintMessageCN_Hans = kHintsCN_Hans;
std::vector<std::string> HintTexts::HintMessageCN_Hant = kHintsCN_Hant;
std::vector<std::string> HintTexts::HintMessageEN = kHintsEN;

std::int32_t HintTexts::GetLanguage() { return Prefs::GetInt(LANGUAGE_KEY, -1); }

void HintTexts::SetLanguage(std::int32_t languageCode) {
    Prefs::SetInt(LANGUAGE_KEY, languageCode);
    Prefs::Save();
}

std::int32_t HintTexts::GetValidLangauge() {
    const std::int32_t stored = GetLanguage();
    // Any other stored number, including the -1 for nothing stored, falls through to the system
    // language. A stored code of a known language wins even when the device is set to another one.
    if (stored == LANGUAGE_CN_HANS || stored == LANGUAGE_EN || stored == LANGUAGE_CN_HANT) return stored;
    switch (engine::Device::SystemLanguage()) {
        case engine::Language::Chinese:
        case engine::Language::ChineseSimplified: return LANGUAGE_CN_HANS;
        case engine::Language::ChineseTraditional: return LANGUAGE_CN_HANT;
        default: return LANGUAGE_EN;
    }
}

std::string HintTexts::GetHintMessage(HintCode code) {
    const std::int32_t language = GetValidLangauge();
    const std::vector<std::string>& table = language == LANGUAGE_EN        ? HintMessageEN
                                            : language == LANGUAGE_CN_HANT ? HintMessageCN_Hant
                                                                           : HintMessageCN_Hans;
    const auto index = static_cast<std::int32_t>(code);
    // Scripts can shorten a table, so even a valid HintCode may lie beyond its end. The sign is
    // tested before the cast, which would turn -1 into a huge index.
    if (index < 0 || static_cast<size_t>(index) >= table.size())
        throw std::out_of_range("hint code " + std::to_string(index) + " has no text (the table has " +
                                std::to_string(table.size()) + " entries)");
    return table[static_cast<size_t>(index)];
}

std::string HintTexts::GetHttpHintMessage(http::RequestState state, bool hasResponse, int statusCode) {
    using http::RequestState;
    switch (state) {
        case RequestState::Finished: {
            // 304 counts as success although it lies outside 200 to 299. A finished request with
            // status 404 gives "Error code: 404" in English; one without a response gives the
            // empty text.
            const bool success = (statusCode >= 200 && statusCode <= 299) || statusCode == 304;
            if (hasResponse && !success)
                return GetHintMessage(HintCode::RequestStatusCode) + ": " + std::to_string(statusCode);
            return "";
        }
        case RequestState::Error: return GetHintMessage(HintCode::RequestError);
        case RequestState::Aborted: return GetHintMessage(HintCode::RequestAborted);
        case RequestState::ConnectionTimedOut: return GetHintMessage(HintCode::RequestConnectionTimeOut);
        case RequestState::TimedOut: return GetHintMessage(HintCode::RequestTimedOut);
        default: return "";
    }
}

std::string HintTexts::GetHttpHintMessage(const http::HttpRequest& request) {
    const http::HttpResponse* response = request.Response();
    // The 0 only fills the parameter when there is no response; hasResponse is false then, so it
    // never appears in a text.
    return GetHttpHintMessage(request.State(), response != nullptr, response ? response->StatusCode() : 0);
}

void HintTexts::RestoreDefaults() {
    HintMessageCN_Hans = kHintsCN_Hans;
    HintMessageCN_Hant = kHintsCN_Hant;
    HintMessageEN = kHintsEN;
}

}  // namespace brimble
