#include "net/HttpManager.h"

#include <chrono>
#include <memory>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "config/SettingsRegistry.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"
#include "platform/http/RequestOutcome.h"

namespace brimble {

using engine::Log;
using http::HttpRequest;

namespace {

// Lives in a routine's frame beside its request. When the frame goes before the request has
// ended (the manager's object was destroyed or deactivated), the request is aborted and its
// progress callback silenced, so nothing reaches a caller whose routine is gone.
struct RequestGuard {
    // Null until Build succeeds, and it stays null when Build refuses the call, so the destructor
    // tests it before asking for its state.
    std::shared_ptr<HttpRequest> request;
    // Shared with the wrapper that Guarded returns: the flag outlives the guard, and a late
    // progress call can still read it.
    std::shared_ptr<bool> alive = std::make_shared<bool>(true);

    RequestGuard() = default;
    // A copy would share the flag and the request, so the end of either guard would silence and
    // abort the other's request.
    RequestGuard(const RequestGuard&) = delete;
    RequestGuard& operator=(const RequestGuard&) = delete;
    // Runs on every way out of the frame, the normal end included. The flag falls before the
    // abort, so a progress call made during the abort already finds it false.
    ~RequestGuard() {
        *alive = false;
        if (request && !request->IsDone()) request->Abort();
    }

    // The progress callback, called only while the routine lives.
    HttpRequest::ProgressCallback Guarded(HttpRequest::ProgressCallback progress) const {
        if (!progress) return nullptr;
        return [alive = alive, progress = std::move(progress)](HttpRequest& r, std::int64_t received, std::int64_t total) {
            if (*alive) progress(r, received, total);
        };
    }
};

// The request for `uri`, or null (logged) when the call cannot be sent.
std::shared_ptr<HttpRequest> Build(const char* operation, const std::string& uri, std::uint8_t method,
                                   std::int32_t timeoutSeconds) {
    const auto code = http::MethodFromCode(method);
    if (!code) {
        // to_string takes the code as an int, so code 9 is logged as "9" and not as a tab
        // character.
        Log::Error(std::string("HttpManager.") + operation + ": invalid method code " + std::to_string(method) +
                   " (0 to 7) for " + uri);
        return nullptr;
    }
    if (!http::HttpClient::IsValidUri(uri)) {
        Log::Error(std::string("HttpManager.") + operation + ": invalid uri: " + uri);
        return nullptr;
    }
    auto request = HttpRequest::Create(*code, uri);
    request->SetTimeout(std::chrono::seconds(timeoutSeconds));
    return request;
}

using http::Ended;

constexpr std::int64_t kMaxMiB = 65536;

}  // namespace

void HttpManager::SendRequest(std::string proto, std::string uri, std::uint8_t method, std::optional<StringMap> fields,
                              std::optional<StringMap> headers, RequestCallback func, std::int32_t priority) {
    StartCoroutine(StartRequest(std::move(proto), std::move(uri), method, std::move(fields), std::move(headers),
                                std::move(func), priority));
}

engine::Routine HttpManager::StartRequest(std::string proto, std::string uri, std::uint8_t method,
                                          std::optional<StringMap> fields, std::optional<StringMap> headers,
                                          RequestCallback func, std::int32_t priority) {
    RequestGuard guard;
    guard.request = Build("SendRequest", uri, method, RequestTimeout);
    if (!guard.request) co_return;
    HttpRequest& request = *guard.request;
    request.SetPriority(priority);
    // A missing map and an empty one have the same effect here: nothing is added.
    if (fields) {
        for (const auto& [name, value] : *fields) request.AddField(name, value);
    }
    if (headers) {
        for (const auto& [name, value] : *headers) request.AddHeader(name, value);
    }
    request.Send();
    co_await Ended(guard.request);
    // Both arguments are references to what this routine holds, so a callback that wants to keep
    // `proto` must copy it.
    if (func) func(proto, request);
}

void HttpManager::SendDownload(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                               DownloadCallback callback) {
    StartCoroutine(StartDownLoad(std::move(uri), std::move(host), method, std::move(dstFileName), std::move(callback)));
}

void HttpManager::SendDownload(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                               DownloadCallback callback, ProgressCallback progress) {
    // Seven parameters are declared and six given, so `setup` stays empty and its call is skipped.
    StartCoroutine(StartDownLoad(std::move(uri), std::move(host), method, std::move(dstFileName), std::move(callback),
                                 std::move(progress)));
}

engine::Routine HttpManager::StartDownLoad(std::string uri, std::string /*host: not used by this form*/, std::uint8_t method,
                                           std::string dstFileName, DownloadCallback callback) {
    RequestGuard guard;
    guard.request = Build("SendDownload", uri, method, DownloadTimeout);
    if (!guard.request) co_return;
    guard.request->Send();
    co_await Ended(guard.request);
    if (callback) callback(dstFileName, *guard.request);
}

engine::Routine HttpManager::StartDownLoad(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                                           DownloadCallback callback, ProgressCallback progress, RequestSetup setup) {
    RequestGuard guard;
    guard.request = Build("SendDownload", uri, method, DownloadTimeout);
    if (!guard.request) co_return;
    HttpRequest& request = *guard.request;
    request.SetProgressCallback(guard.Guarded(std::move(progress)));
    request.SetTag(dstFileName);
    // An empty Host header is not valid HTTP: without a host, the one from the URI stays.
    if (!host.empty()) request.AddHeader("Host", host);
    if (setup) setup(request);
    request.Send();
    co_await Ended(guard.request);
    if (callback) callback(dstFileName, request);
}

void HttpManager::RegisterSettings() {
    const std::string section = "HttpManager";
    const auto seconds = SettingsRegistry::Range(1, 24 * 3600);
    SettingsRegistry::Add(section, "GateTimeout", &GateTimeout, seconds);
    SettingsRegistry::Add(section, "FetchAddressTimeout", &FetchAddressTimeout, seconds);
    SettingsRegistry::Add(section, "TestAddressTimeout", &TestAddressTimeout, seconds);
    SettingsRegistry::Add(section, "RequestTimeout", &RequestTimeout, seconds);
    SettingsRegistry::Add(section, "DownloadTimeout", &DownloadTimeout, seconds);
    // The answers' memory, in MiB, for the HTTP client (HttpClient.h): one answer, and all
    // answers held at once.
    auto mebibytes = [&section](const char* name, void (*set)(std::int64_t)) {
        SettingsRegistry::AddCustom(section, name, [set](const nlohmann::json& v) -> std::function<void()> {
            if (!v.is_number_integer() || v.get<std::int64_t>() < 1 || v.get<std::int64_t>() > kMaxMiB)
                throw std::invalid_argument("should be a whole number of MiB from 1 to " + std::to_string(kMaxMiB));
            const std::int64_t bytes = v.get<std::int64_t>() << 20;
            return [set, bytes] { set(bytes); };
        });
    };
    mebibytes("MaxAnswerMiB", &http::HttpClient::SetMaxResponseBytes);
    mebibytes("AnswerMemoryMiB", &http::HttpClient::SetMemoryBudget);
}

}  // namespace brimble
