// GameManager's part in signed updates (IndexTrust.h): with public keys set, a downloaded
// index is used only once the signature file fetched from beside it is accepted. A refusal
// is one log line naming the fault, and then the path of any failed index request: the next
// address source, then the dialog. Nothing of the index is stored or compared before.
#include <chrono>
#include <cstdio>

#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/RequestOutcome.h"
#include "resources/GameManager.h"
#include "resources/IndexTrust.h"

namespace brimble {

using engine::Log;
using http::HttpRequest;

namespace {

// Why a signature request gave no signature file: its status, or how the request ended.
std::string NoSignatureFile(const HttpRequest& request) {
    if (request.Response()) return "no signature file (" + std::to_string(request.Response()->StatusCode()) + ")";
    return std::string("no signature file (request state: ") + http::RequestStateName(request.State()) + ")";
}

}  // namespace

void GameManager::StartSignatureRequest(const std::string& indexName, std::shared_ptr<const http::HttpResponse> index) {
    const std::string fileName = indexName + SignedIndex::kSuffix;
    const std::string url = GetFileDownloadUrl(fileName);
    auto* manager = ManagerToSend(url);
    if (!manager) {
        auto request = HttpRequest::Create(http::HttpMethod::Get, url);
        OnSignatureDownloaded(indexName, *index, *request);
        return;
    }
    manager->StartCoroutine(manager->StartDownLoad(
        url, "", static_cast<std::uint8_t>(http::HttpMethod::Get), fileName,
        [token = CurrentPhase(), indexName, index](const std::string&, HttpRequest& request) {
            if (GameManager* gm = token.Get())
                gm->OnSignatureDownloaded(indexName, *index, request);
            else if (token.Stale())
                Log::Info("signature request of an earlier phase ignored: " + indexName + SignedIndex::kSuffix);
        }));
}

void GameManager::OnSignatureDownloaded(const std::string& indexName, const http::HttpResponse& index,
                                        HttpRequest& request) {
    SignedIndex::Verdict verdict;
    const auto start = std::chrono::steady_clock::now();
    if (http::Succeeded(request) && request.Response()->StatusCode() == 200)
        verdict = IndexTrust::Check(Util::DataPath() + indexName, indexName, index.Bytes(), request.Response()->Bytes());
    else
        verdict.fault = NoSignatureFile(request);
    if (!verdict.accepted) {
        Log::Error(indexName + ": " + verdict.fault);
        OnIndexRequestFailed(request);
        return;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    char took[32];
    std::snprintf(took, sizeof took, "%.3f", ms);
    Log::Info(indexName + ": signed version " + std::to_string(verdict.version) + " accepted (checked in " + took + " ms)");
    UseIndex(indexName, index, verdict.version);
}

}  // namespace brimble
