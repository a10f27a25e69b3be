// GameManager: the patch list beside an index, asked for only when the update list kept a
// local copy aside for a patch (UpdatePatches.h). Any answer but a list (a 404: the server
// offers none; another status, no answer) means no patches: the pass fetches whole files.
#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/RequestOutcome.h"
#include "resources/GameManager.h"
#include "resources/PatchList.h"

namespace brimble {

using engine::Log;
using http::HttpRequest;

void GameManager::StartPatchListRequest(const std::string& indexName, UpdateList list) {
    m_listAwaitingPatches = std::move(list);
    const std::string url = GetFileDownloadUrl(PatchList::NameFor(indexName));
    HttpManager* manager = ManagerToSend(url);
    if (!manager) {
        auto request = HttpRequest::Create(http::HttpMethod::Get, url);
        OnPatchListAnswer(indexName, *request);
        return;
    }
    manager->StartCoroutine(
        manager->StartDownLoad(url, "", http::HttpMethod::Get, PatchList::NameFor(indexName),
                               [token = CurrentPhase(), indexName](const std::string&, HttpRequest& request) {
                                   if (GameManager* gm = token.Get())
                                       gm->OnPatchListAnswer(indexName, request);
                                   else if (token.Stale())
                                       Log::Info("patch list request of an earlier phase ignored: " + indexName);
                               }));
}

void GameManager::OnPatchListAnswer(const std::string& indexName, HttpRequest& request) {
    const std::string name = PatchList::NameFor(indexName);
    std::string text;
    const http::HttpResponse* response = request.Response();
    if (response && response->StatusCode() == 200) {
        text = response->DataAsText();
    } else if (!response || response->StatusCode() != 404) {
        Log::Warning("patch list " + name + " not read (request state: " + http::RequestStateName(request.State()) +
                     (response ? "; status code: " + std::to_string(response->StatusCode()) : std::string()) +
                     "); whole files are fetched");
    }
    if (m_patches) m_patches->UseList(text, m_listAwaitingPatches, name);
    UpdateList list = std::move(m_listAwaitingPatches);
    m_listAwaitingPatches.Clear();
    OnGetUpdateList(list);
}

}  // namespace brimble
