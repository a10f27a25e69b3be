#pragma once
// GameManager: brings the data folder up to date, then hands control to the scripts.
//
// It works in two phases. The launch phase (started when the component is created) makes
// the files of the launch index current, starts the script host, runs the launcher script
// and calls Launcher.OnInitOK. The game phase (started by the launcher script through
// CheckExtractGameResource) does the same for the game index, reporting to the four script
// functions it was given, and the resources are declared initialised once its update has
// ended and the scripts have called FinishHint.
//
// Each phase extracts the packaged files where the data folder lacks them, then runs an
// update pass: it downloads the phase's index, compares every listed file with the local
// copy by MD5 digest, deletes the copies that differ and downloads the missing files one
// after the other.
//
// What it promises:
// - By default (UpdateConcurrency 1) only one file request of a pass is in flight at a time,
//   in the order of the index: the next one starts on the network side as soon as the one
//   before is verified and committed, or when the main thread has handled its failure. With
//   UpdateConcurrency N > 1, up to N run at once and each is committed as it verifies.
//   Either way the scripts see progress, errors and the end in index order, as one file
//   after the other (docs/update-pass.md has the exact rule).
// - A downloaded file is put under its real name only when its bytes have the digest the
//   index gives; every file is written under a temporary name and renamed into place, so a
//   killed process never leaves a file with wrong contents under its real name.
// - An index entry that names a path outside the data folder, a folder, the index files or
//   the script folder, or is malformed, is skipped and logged; nothing is read, deleted or
//   written for it.
// - Extraction writes a phase's index after every file it lists, so an interrupted
//   extraction (a kill, a full disk, a raising progress function, a restarted phase) finds
//   no index and runs again.
// - Whatever stands where a file of the pass must go (a folder, or a file or link where a
//   folder belongs, or a file in place of the data folder) is replaced, inside the data
//   folder only.
// - Only an index answer of status 200 is stored; any other answer is a failed index
//   request.
// - With public keys set (IndexTrust.h), a downloaded index is used only once the signature
//   file fetched from beside it is accepted; a refusal is logged naming its fault and is a
//   failed index request, and nothing is compared, deleted or downloaded for that index.
// - Failures are logged and reported ("ErrorMessage" with a retry action, "IOErrorMessage",
//   or the scripts' error function); none stops the program.
// - Every call into the scripts goes through ScriptCall: a missing or raising script function
//   is logged and the work goes on (extraction and downloads continue when a progress
//   function raises). A failure of Main, the launcher script, Launcher.OnInitOK or the update
//   query is also shown to the person ("HintMessage" with the script's message).
// - Completions that belong to an earlier phase (the scripts restarted the game phase while
//   a request was in flight) are logged and dropped.
// Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "framework/Base.h"
#include "framework/ScriptHost.h"
#include "platform/engine/Routine.h"
#include "resources/ResourceAddressChain.h"
#include "resources/ResourcePhases.h"
#include "resources/ResourceState.h"
#include "resources/StoredFunctions.h"
#include "resources/UpdateDownloads.h"
#include "resources/UpdateList.h"
#include "resources/UpdatePass.h"
#include "resources/UpdatePatches.h"

namespace brimble {

class HttpManager;
class PackageExtraction;

namespace http {
class HttpRequest;
class HttpResponse;
}  // namespace http

class GameManager : public Manager {
public:
    // The update list of every pass while updating is switched off.
    static const UpdateList EmptyFiles;

    GameManager();
    ~GameManager() override;

    // ---- Called by the scripts ----
    // Starts (or restarts) the game phase with the scripts' four functions, each of which may
    // be absent: extraction progress (done, count), download progress (file number, file
    // count, MiB received, MiB in total), download error (message) and the update query
    // (size in MiB; answered with OnUpdateQueryResult).
    void CheckExtractGameResource(ScriptFunction onExtractProgress, ScriptFunction onUpdateProgress,
                                  ScriptFunction onUpdateError, ScriptFunction onUpdateQuery);
    // The launcher script's hint display is finished.
    void FinishHint();
    // Marks the resource update as finished (also with files missing).
    void FinishResourceUpdate();
    // The answer to the update query: true downloads the update, false ends the pass.
    void OnUpdateQueryResult(bool update);
    // Starts the script host, runs the launcher script and calls Launcher.OnInitOK.
    void OnLaunchResourceInited();
    // The per-frame step: forwards the frame time to Launcher.Update (states 4 to 8 and 10)
    // or Game.Update (state 9). The engine calls it once per frame; scripts may call it too.
    void Update() override;

    // The resource URL of a file: the resource server's URL + path + "?v=" + revision.
    static std::string GetFileDownloadUrl(const std::string& fileName);

    // ---- Read-only views, for the scripts and for diagnostics ----
    ResourceState currentState() const { return _currentState; }
    bool hintFinished() const { return _hintFinished; }
    bool resourceUpdateFinished() const { return _resourceUpdateFinished; }
    // The update pass's `_fileUpdateList`, `_fileUpdateSize` and `_fileUpdateIndex` (UpdatePass.h).
    const std::vector<std::string>& fileUpdateList() const { return m_pass.files(); }
    std::int64_t fileUpdateSize() const { return m_pass.size(); }
    std::int32_t fileUpdateIndex() const { return m_pass.handled(); }

    // Bytes in MiB as progress reports show them: single-precision float, times 1/1024
    // twice in single precision, widened and rounded to 2 decimals with halves to even.
    static double ToMiB(std::int64_t bytes);
    // The update query's figure: ToMiB, but never below 0.01.
    static double UpdateSizeMiB(std::int64_t bytes);

    // Bodies from this size on are digested on a thread of their own while they arrive.
    static constexpr std::size_t kOffThreadBytes = 1 << 20;
    // Downloads are staged under this name in the data folder (plus a number and the temporary
    // suffix) until their digest is known.
    static constexpr const char* kStagingName = UpdateDownloads::kStagingName;

    // File requests of an update pass in flight at once: 1 (the default) is one after the
    // other; up to kMaxUpdateConcurrency. Read when a pass issues its requests.
    static inline std::int32_t UpdateConcurrency = 1;
    static constexpr std::int32_t kMaxUpdateConcurrency = 32;
    // Requests a pass queues beyond those in flight, each behind a start gate (in sequential
    // mode the commit of the file before; with N at once the end of the file N before), so
    // the next starts on the network side without waiting for a frame (UpdateDownloads.h).
    static constexpr std::int32_t kIssuedAhead = UpdateDownloads::kIssuedAhead;

protected:
    void Awake() override;
    void OnApplicationPause(bool paused) override;
    void OnApplicationQuit() override;
    void OnDestroy() override;

private:
    // ---- State machine and extraction ----
    void Init();
    void CheckExtractLaunchResource();
    engine::Routine OnExtractResource(std::string resourceFileName);
    // The extraction's next step; false (the failure reported) when the routine has to end.
    bool ExtractNext(PackageExtraction& extraction);
    void OnExtractResourceFinished();
    void CheckComplete();
    void OnAllResourcesDownloaded();
    void SetState(ResourceState state);
    // Makes the table's move for `event` (ResourcePhases.h) and names it.
    ResourceMove Advance(ResourceEvent event);
    // The phase a completion belongs to: Get gives the manager while that phase runs, null
    // once the manager is gone or a new phase began (Stale: the latter).
    struct PhaseToken {
        engine::WeakRef<GameManager> self;
        std::uint64_t phase;
        GameManager* Get() const;
        bool Stale() const;
    };
    PhaseToken CurrentPhase();
    // Starts a new phase: later completions of requests of the old one are dropped.
    void BeginPhase();

    // ---- Update pass ----
    void DownloadIndexFile();
    void OnIndexFiledDownloaded(const std::string& dstFileName, http::HttpRequest& request);
    // Stores the index (with its signed version, when it was signed) and builds the update list.
    void UseIndex(const std::string& dstFileName, const http::HttpResponse& response,
                  std::optional<std::int64_t> signedVersion);
    // With IndexTrust::Required: the index's signature file, fetched from beside it, decides
    // whether the index is used (GameManagerSignature.cpp); a refusal is a failed index request.
    void StartSignatureRequest(const std::string& indexName, std::shared_ptr<const http::HttpResponse> index);
    void OnSignatureDownloaded(const std::string& indexName, const http::HttpResponse& index, http::HttpRequest& request);
    void OnGetUpdateList(const UpdateList& updateList);
    void DownloadNextResourceFile();
    void ResourceDownloadProgress(http::HttpRequest& request, std::int64_t downloadedSize, std::int64_t downloadLength);
    void OnResourceFileDownloaded(const std::string& dstFileName, http::HttpRequest& request);
    // The rest of a file's completion once its bytes are checked (and written when good).
    // The warning of a file that failed in the pass (its URL, status or error, and `why` when
    // the answer came but was refused), and the attempt noted for the dialog's detail line.
    void WarnFileFailed(const std::string& file, const http::HttpRequest& request, const std::string& why);
    void OnResourceFileChecked(http::HttpRequest& request, bool digestMatched);
    void MakeSureDataPathExist();
    // The two requests of a pass, through the HTTP request manager: the manager when a
    // request for `url` can be sent; null (logged) otherwise.
    HttpManager* ManagerToSend(const std::string& url);
    void StartIndexRequest(const std::string& fileName);
    void StartFileRequest(std::int32_t position);
    // The file requests of the pass (UpdateDownloads.h).
    UpdateDownloads::Events DownloadEvents();
    // The update list of a downloaded index, with the copies worth a patch kept aside; when
    // there are any, the patch list beside the index is asked for before the list is handed
    // to OnGetUpdateList (GameManagerPatches.cpp).
    void CompareIndex(const std::string& indexName, std::string_view indexText);
    void StartPatchListRequest(const std::string& indexName, UpdateList list);
    void OnPatchListAnswer(const std::string& indexName, http::HttpRequest& request);

    // ---- Errors ----
    // A failed index request goes to the address chain (ResourceAddressChain.h).
    void OnIndexRequestFailed(http::HttpRequest& request);
    ResourceAddressChain::Owner AddressChainOwner();
    bool HandleUpdateHttpError(http::HttpRequest& request);
    void OnWriteFailed(const std::string& message);

    // ---- Script calls ----
    IScriptHost* ScriptHost();
    // Goes through ScriptCall: nothing it calls can throw out of it; false when the script
    // function was missing or failed.
    bool CallScript(const char* module, const char* function, const ScriptArgs& args);
    // Shows a failed script step to the person ("HintMessage" to the launch screen).
    void ShowScriptError(const std::string& what);

    ResourceState _currentState = ResourceState::None;
    ResourceState _previousState = ResourceState::None;
    ScriptFunction _onExtractProgress;
    ScriptFunction _onUpdateProgress;
    ScriptFunction _onUpdateError;
    ScriptFunction _onUpdateQuery;
    // Calls the four and releases them when they are cleared.
    StoredFunctions m_functions{&_onExtractProgress, &_onUpdateProgress, &_onUpdateError, &_onUpdateQuery};
    bool _hintFinished = false;
    bool _resourceUpdateFinished = false;

    std::uint64_t m_phase = 0;
    engine::RoutineHandle m_extractRoutine;
    // The patches of the pass being set up or run, and the update list that waits for its
    // patch list (UpdatePatches.h).
    std::unique_ptr<UpdatePatches> m_patches;
    UpdateList m_listAwaitingPatches;
    // Next address source, index again, or the error dialog (ResourceAddressChain.h).
    ResourceAddressChain m_addressChain{AddressChainOwner()};
    // The update list of the pass with `_fileUpdateMap`, `_fileUpdateList`, `_fileUpdateIndex`,
    // `_fileUpdated` and `_fileUpdateSize`, and its file requests (UpdatePass.h).
    UpdatePass m_pass{DownloadEvents()};
};

}  // namespace brimble
