#include "resources/GameManager.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>

#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Facade.h"
#include "framework/LaunchFault.h"
#include "framework/Message.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/ThreadManager.h"
#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/RequestOutcome.h"
#include "platform/http/UrlEncoding.h"
#include "resources/AtomicFile.h"
#include "resources/IndexComparison.h"
#include "resources/IndexFile.h"
#include "resources/IndexTrust.h"
#include "resources/PackageExtraction.h"
#include "resources/PatchDownload.h"
#include "resources/ResourceAddressChain.h"
#include "resources/ResourceManager.h"
#include "resources/ResourcePhases.h"
#include "resources/StagingFile.h"
#include "resources/UnlistedFiles.h"
#include "resources/UpdateMessages.h"
#include "resources/VerifiedDownload.h"

// GameManager does the work each state asks for; which state comes next is decided by
// NextState (ResourcePhases.h), through Advance. Where each move of the table is made:
//   StartPhase    CheckExtractLaunchResource, CheckExtractGameResource
//   ToDownload    OnExtractResourceFinished (the extraction routine ended, or none was needed)
//   ToUpdate      OnGetUpdateList (the index was compared, or updating is off)
//   AskQuery      OnGetUpdateList, when the scripts gave a query function
//   ResumeUpdate  OnUpdateQueryResult(true)
//   Declined      OnUpdateQueryResult(false), through OnAllResourcesDownloaded
//   EndPhase      OnAllResourcesDownloaded (the last file handled, or nothing to update)
//   Complete      CheckComplete (FinishHint, FinishResourceUpdate, the end of the game phase)
// The work itself: PackageExtraction, IndexComparison, UpdatePass (the state of a pass, with
// UpdateDownloads, its file requests), UpdateMessages for failures, ResourceAddressChain after a failed index request,
// StoredFunctions for the scripts' four functions.

namespace brimble {

using engine::Log;
using http::HttpRequest;
using http::RequestState;

namespace {

using http::Succeeded;

// What an index may not name: the index files themselves, the script folder and the name
// large downloads are staged under. An entry listing one would delete or overwrite the
// host's own record of the data folder.
std::vector<std::string> ReservedPaths() {
    return {AppConst::LAUNCH_FILE_NAME, AppConst::GAME_FILE_NAME, "lua", GameManager::kStagingName};
}

// The entries of the index the data folder stores under `indexName` (none when there is none).
std::vector<IndexEntry> StoredIndexEntries(const std::string& indexName) {
    std::ifstream in(Util::DataPath() + indexName, std::ios::binary);
    if (!in) return {};
    std::ostringstream text;
    text << in.rdbuf();
    return IndexFile::Parse(text.str(), ReservedPaths()).entries;
}

// The paths the other phase's index in the data folder lists (none when it is missing): the
// two share the data folder, so neither may list a folder of the other's files, or a path
// beneath one of them.
std::vector<std::string> OtherIndexPaths(const std::string& indexName) {
    const std::string other =
        indexName == AppConst::LAUNCH_FILE_NAME ? AppConst::GAME_FILE_NAME : AppConst::LAUNCH_FILE_NAME;
    std::vector<std::string> paths;
    for (IndexEntry& entry : StoredIndexEntries(other)) paths.push_back(std::move(entry.path));
    return paths;
}

// The held bytes of the large files that the stored index `indexName` lists: a run killed in
// one phase leaves them for that phase of the next start, and the other phase, which runs
// first, must not take them for leftovers.
std::vector<std::string> HeldStagingOf(const std::string& indexName) {
    std::vector<std::string> held;
    for (const IndexEntry& entry : StoredIndexEntries(indexName))
        StagingFile::AddHeld(held, entry.path, entry.digest, entry.size);
    return held;
}

// An answer that is an index: a 304 or a 204 has no body to store.
bool IsIndexAnswer(const HttpRequest& request) { return Succeeded(request) && request.Response()->StatusCode() == 200; }

}  // namespace

// ------------------------------------------------------------------ update list

const UpdateList GameManager::EmptyFiles{};

// ------------------------------------------------------------------ lifecycle

GameManager::GameManager() = default;

GameManager::~GameManager() = default;

void GameManager::Awake() {
    // Registered before the creation work runs any script: Launcher.OnInitOK may run inside
    // Init (a data folder already set up, UpdateMode off) and asks for "GameManager".
    facade().AddManager(ManagerName::Game, this);
    Init();
}

void GameManager::Init() {
    if (engine::GameObject* host = gameObject(); host && !host->parent()) host->DontDestroyOnLoad();
    engine::Device::SetSleepTimeout(engine::Device::SystemSetting);
    engine::Engine::Instance().targetFrameRate = AppConst::GameFrameRate;
    CheckExtractLaunchResource();
}

void GameManager::SetState(ResourceState state) { _currentState = state; }

ResourceMove GameManager::Advance(ResourceEvent event) {
    const ResourceTransition next = NextState(_currentState, event, _previousState);
    if (next.move == ResourceMove::AskQuery) _previousState = _currentState;
    SetState(next.to);
    return next.move;
}

GameManager::PhaseToken GameManager::CurrentPhase() { return PhaseToken{engine::WeakRef<GameManager>(this), m_phase}; }

GameManager* GameManager::PhaseToken::Get() const {
    GameManager* gm = self.Get();
    return gm && gm->m_phase == phase ? gm : nullptr;
}

bool GameManager::PhaseToken::Stale() const {
    GameManager* gm = self.Get();
    return gm && gm->m_phase != phase;
}

void GameManager::BeginPhase() {
    ++m_phase;
    m_addressChain.NewPhase();
    if (m_extractRoutine) StopCoroutine(m_extractRoutine);
    m_extractRoutine = {};
    m_pass.Stop();
    m_patches.reset();  // kept copies go with the pass
}

void GameManager::CheckExtractLaunchResource() {
    BeginPhase();
    Advance(ResourceEvent::LaunchStarted);
    m_functions.Clear();
    facade().SendMessageCommand(NotiConst::RESOURCE_LOADING);

    const std::string data = Util::DataPath();
    if (PackageExtraction::DataFolderComplete(data, AppConst::LAUNCH_FILE_NAME, AppConst::GAME_FILE_NAME) ||
        AppConst::DebugMode) {
        OnExtractResourceFinished();
        return;
    }
    try {
        PackageExtraction::ResetDataFolder(data);
    } catch (const FileWriteError& e) {
        OnWriteFailed(e.what());
        return;
    }
    m_extractRoutine = StartCoroutine(OnExtractResource(AppConst::LAUNCH_FILE_NAME));
}

void GameManager::CheckExtractGameResource(ScriptFunction onExtractProgress, ScriptFunction onUpdateProgress,
                                           ScriptFunction onUpdateError, ScriptFunction onUpdateQuery) {
    BeginPhase();
    Advance(ResourceEvent::GameStarted);
    m_functions.Clear();  // functions of an earlier call are released
    _onExtractProgress = std::move(onExtractProgress);
    _onUpdateProgress = std::move(onUpdateProgress);
    _onUpdateError = std::move(onUpdateError);
    _onUpdateQuery = std::move(onUpdateQuery);

    if (!PackageExtraction::FileExists(Util::DataPath() + AppConst::GAME_FILE_NAME) && !AppConst::DebugMode)
        m_extractRoutine = StartCoroutine(OnExtractResource(AppConst::GAME_FILE_NAME));
    else
        OnExtractResourceFinished();
}

engine::Routine GameManager::OnExtractResource(std::string resourceFileName) {
    const std::uint64_t phase = m_phase;
    PackageExtraction extraction(Util::ContentPath(), Util::DataPath(), resourceFileName, ReservedPaths());
    if (!extraction.Open()) co_return;
    co_await engine::EndOfFrame{};

    // The data folder's index is written with the last file (PackageExtraction.h); progress,
    // the phase check and a frame follow every file.
    const std::int64_t count = extraction.Count();
    if (count == 0 && !ExtractNext(extraction)) co_return;
    for (std::int64_t done = 1; done <= count; ++done) {
        if (!ExtractNext(extraction)) co_return;
        m_functions.Call(_onExtractProgress, "onExtractProgress", {ScriptValue(done), ScriptValue(count)});
        if (phase != m_phase) co_return;
        co_await engine::EndOfFrame{};
    }
    m_functions.Call(_onExtractProgress, "onExtractProgress", {ScriptValue(count), ScriptValue(count)});
    if (phase != m_phase) co_return;
    co_await engine::Seconds{0.1f};
    m_extractRoutine = {};
    OnExtractResourceFinished();
}

bool GameManager::ExtractNext(PackageExtraction& extraction) {
    switch (extraction.Next()) {
        case PackageExtraction::Status::Done: return true;
        case PackageExtraction::Status::ReadFailed: Log::Error("extract failed: " + extraction.Error()); break;
        case PackageExtraction::Status::WriteFailed: OnWriteFailed(extraction.Error()); break;
    }
    return false;
}

void GameManager::OnExtractResourceFinished() {
    Advance(ResourceEvent::Extracted);
    if (AppConst::UpdateMode)
        DownloadIndexFile();
    else
        OnGetUpdateList(EmptyFiles);
}

void GameManager::OnAllResourcesDownloaded() {
    m_functions.Clear();  // at every end of a pass, a declined one included
    m_patches.reset();    // and the copies kept for patches no file took
    if (const ResourcePhase* phase = PhaseAt(_currentState, &ResourcePhase::update); phase && AppConst::RemoveUnlistedFiles)
        UnlistedFiles::AfterPass(Util::DataPath(), *phase->indexFile, *phase->otherIndexFile, m_pass.files());
    const ResourceMove move = Advance(ResourceEvent::AllDownloaded);
    if (move == ResourceMove::Declined) return;  // stays WaitUpdateQuery, its functions released above
    if (move != ResourceMove::EndPhase) return;  // not at the end of an update step: nothing more
    if (_currentState == ResourceState::WaitFinish) {
        _resourceUpdateFinished = true;
        CheckComplete();
        // Otherwise nothing on screen says what the launch waits for.
        if (!_hintFinished)
            Log::Info("the game's files are current; the launch goes on when the launcher calls gm:FinishHint()");
    } else {
        engine::WeakRef<GameManager> self(this);
        auto done = [self] {
            if (GameManager* gm = self.Get()) gm->OnLaunchResourceInited();
        };
        if (auto* resources = ResManager<ResourceManager>())
            resources->initialize(done);
        else
            done();
    }
}

void GameManager::OnLaunchResourceInited() {
    IScriptHost* host = ScriptHost();
    if (!host) {
        Log::Error("OnLaunchResourceInited: there is no script host \"" + std::string(ManagerName::Lua) + "\"");
        return;
    }
    // Each step is guarded: a failure is logged and shown to the person, and the next step
    // still runs (a game whose Main raises may still have a working launcher).
    // A launcher script that cannot be deciphered or compiled (or a launcher file that fails)
    // also stops the launch (LaunchFault): nothing would ever call on, and a run nobody
    // answers ends with that one line instead of waiting.
    if (!ScriptCall::Run("Main.lua", [host] { host->StartMain(); })) {
        ShowScriptError("Main");
        if (ScriptCall::LastError().find("cannot load script") != std::string::npos)
            LaunchFault::Report("the launcher scripts cannot be run: " + ScriptCall::LastError());
    }
    if (!ScriptCall::Run("Launcher/Launcher", [host] { host->DoFile("Launcher/Launcher"); })) {
        ShowScriptError("Launcher/Launcher");
        LaunchFault::Report("the launcher scripts cannot be run: " + ScriptCall::LastError());
        return;
    }
    if (!ScriptCall::ByName(host, "Launcher", "OnInitOK", {ScriptValue(static_cast<engine::Object*>(gameObject()))}))
        ShowScriptError("Launcher.OnInitOK");
}

void GameManager::ShowScriptError(const std::string& what) {
    // The launch screen shows the hint text; the person sees that the launch stopped and why.
    facade().SendMessageCommand(NotiConst::HINT_MESSAGE, "script error in " + what + ": " + ScriptCall::LastError());
}

void GameManager::FinishHint() {
    _hintFinished = true;
    CheckComplete();
}

void GameManager::FinishResourceUpdate() {
    _resourceUpdateFinished = true;
    CheckComplete();
}

void GameManager::CheckComplete() {
    if (!_hintFinished || !_resourceUpdateFinished) return;
    Advance(ResourceEvent::Ready);
    facade().SendMessageCommand(NotiConst::RESOURCE_INITED, std::string());
    CallScript("Launcher", "OnLaunchFinished", {});
}

void GameManager::Update() {
    const char* module = FrameScript(_currentState);
    if (!module || !ScriptHost()) return;
    CallScript(module, "Update",
               {ScriptValue(static_cast<double>(engine::Time::deltaTime())),
                ScriptValue(static_cast<double>(engine::Time::unscaledDeltaTime()))});
}

void GameManager::OnApplicationPause(bool paused) {
    if (_currentState == ResourceState::Initialized) CallScript("Game", "OnApplicationPause", {ScriptValue(paused)});
}

void GameManager::OnApplicationQuit() {
    if (_currentState == ResourceState::Initialized) CallScript("Game", "OnApplicationQuit", {});
}

void GameManager::OnDestroy() {
    ++m_phase;
    m_addressChain.Stop();
    m_pass.Stop();
    m_patches.reset();
    m_functions.Clear();
    if (auto* network = NetManager<NetworkManager>()) network->Unload();
    if (IScriptHost* host = ScriptHost()) host->Close();
    Log::Info("~GameManager was destroyed");
}

// ------------------------------------------------------------------ update pass

std::string GameManager::GetFileDownloadUrl(const std::string& fileName) {
    return ServerDirectory::ResourceUrlOf(ServerDirectory::ResourceAddress) + http::EncodeUrlPath(fileName) +
           "?v=" + std::to_string(ServerDirectory::SvnVersion);
}

void GameManager::MakeSureDataPathExist() {
    try {
        AtomicFile::MakeRoot(Util::DataPath());  // also when a file stands in its place
    } catch (const FileWriteError& e) {
        Log::Error(e.what());
    }
}

void GameManager::DownloadIndexFile() {
    const ResourcePhase* phase = PhaseAt(_currentState, &ResourcePhase::download);
    if (!phase) {
        Log::Warning(std::string("no index to download in state ") + ResourceStateName(_currentState));
        return;
    }
    const std::string fileName = *phase->indexFile;
    Log::Info("launch file url: " + GetFileDownloadUrl(fileName));
    StartIndexRequest(fileName);
}

HttpManager* GameManager::ManagerToSend(const std::string& url) {
    auto* manager = facade().GetManager<HttpManager>(ManagerName::Http);
    if (!manager)
        Log::Error("there is no request manager \"" + std::string(ManagerName::Http) + "\"");
    else if (!http::HttpClient::IsValidUri(url))
        Log::Error("not a valid resource URL: " + url);
    else
        return manager;
    return nullptr;
}

void GameManager::StartIndexRequest(const std::string& fileName) {
    const std::string url = GetFileDownloadUrl(fileName);
    auto* manager = ManagerToSend(url);
    if (!manager) {
        // Nothing can be sent: handled as a request that failed before it started.
        auto request = HttpRequest::Create(http::HttpMethod::Get, url);
        OnIndexFiledDownloaded(fileName, *request);
        return;
    }
    manager->StartCoroutine(
        manager->StartDownLoad(url, "", http::HttpMethod::Get, fileName,
                               [token = CurrentPhase()](const std::string& dstFileName, HttpRequest& request) {
                                   if (GameManager* gm = token.Get())
                                       gm->OnIndexFiledDownloaded(dstFileName, request);
                                   else if (token.Stale())
                                       Log::Info("index request of an earlier phase ignored: " + dstFileName);
                               }));
}

UpdateDownloads::Events GameManager::DownloadEvents() {
    UpdateDownloads::Events events;
    events.urlOf = [](const std::string& path) { return GetFileDownloadUrl(path); };
    events.sender = [this](const std::string& url) { return ManagerToSend(url); };
    events.host = [] { return ServerDirectory::ResourceHost; };
    events.background = [this](std::function<void()> task) {
        if (auto* threads = ThreadManager<brimble::ThreadManager>())
            threads->Run(std::move(task));
        else
            task();
    };
    events.progress = [this](HttpRequest& request, std::int64_t received, std::int64_t total) {
        ResourceDownloadProgress(request, received, total);
    };
    events.ended = [this](std::int32_t position, HttpRequest& request) {
        OnResourceFileDownloaded(m_pass.fileAt(position), request);
    };
    events.patchFor = [this](const std::string& path) {
        return m_patches ? m_patches->Take(path) : std::optional<FilePatch>();
    };
    return events;
}

void GameManager::OnIndexFiledDownloaded(const std::string& dstFileName, HttpRequest& request) {
    MakeSureDataPathExist();
    if (!IsIndexAnswer(request)) {
        OnIndexRequestFailed(request);
        return;
    }
    if (IndexTrust::Required()) {
        // Nothing is compared, deleted or downloaded before the index's signature is accepted.
        StartSignatureRequest(dstFileName, request.SharedResponse());
        return;
    }
    UseIndex(dstFileName, *request.Response(), std::nullopt);
}

void GameManager::UseIndex(const std::string& dstFileName, const http::HttpResponse& response,
                           std::optional<std::int64_t> signedVersion) {
    if (AppConst::RemoveUnlistedFiles) UnlistedFiles::BeforeIndexReplaced(Util::DataPath(), dstFileName);
    try {
        AtomicFile::PrepareTarget(Util::DataPath(), dstFileName);
        // A signed index is kept with its version, in the same file, so both change at once.
        AtomicFile::Write(Util::DataPath() + dstFileName,
                          signedVersion ? SignedIndex::StoredForm(response.Bytes(), *signedVersion) : response.Bytes());
    } catch (const FileWriteError& e) {
        OnWriteFailed(e.what());
        return;
    }
    CompareIndex(dstFileName, response.DataAsText());
}

void GameManager::CompareIndex(const std::string& indexName, std::string_view indexText) {
    auto* threads = ThreadManager<brimble::ThreadManager>();
    m_patches = std::make_unique<UpdatePatches>(Util::DataPath());
    UpdatePatches& patches = *m_patches;
    UpdateList list = IndexComparison::Compare(
        Util::DataPath(), indexName, indexText, ReservedPaths(), threads ? &threads->pool() : nullptr,
        OtherIndexPaths(indexName), [&patches](const std::string& path, const std::string& digest, std::int64_t size) {
            return patches.KeepAside(path, digest, size);
        });
    if (patches.HasKept()) {
        StartPatchListRequest(indexName, std::move(list));
        return;
    }
    m_patches.reset();
    OnGetUpdateList(list);
}

void GameManager::OnGetUpdateList(const UpdateList& updateList) {
    m_pass.Begin(updateList);
    // Large files keep the staging bytes of their entry for this pass to resume, and the
    // copies kept aside for this pass's patches stay.
    std::vector<std::string> held = m_pass.HeldStaging();
    if (const ResourcePhase* phase = PhaseOf(_currentState))
        for (std::string& name : HeldStagingOf(*phase->otherIndexFile)) held.push_back(std::move(name));
    if (m_patches)
        for (std::string& kept : m_patches->KeptPaths()) held.push_back(std::move(kept));
    StagingFile::RemoveLeftovers(Util::DataPath(), held);

    Advance(ResourceEvent::Listed);

    if (m_pass.files().empty()) {
        OnAllResourcesDownloaded();
        return;
    }
    if (!StoredFunctions::Present(_onUpdateQuery)) {
        DownloadNextResourceFile();
        return;
    }
    Advance(ResourceEvent::QueryAsked);
    if (!m_functions.Call(_onUpdateQuery, "onUpdateQuery", {ScriptValue(UpdateSizeMiB(m_pass.size()))}))
        ShowScriptError("onUpdateQuery");
}

void GameManager::OnUpdateQueryResult(bool update) {
    if (_currentState != ResourceState::WaitUpdateQuery) {
        Log::Warning(std::string("OnUpdateQueryResult ignored in state ") + ResourceStateName(_currentState));
        return;
    }
    if (update) {
        Advance(ResourceEvent::QueryAccepted);
        DownloadNextResourceFile();
    } else {
        OnAllResourcesDownloaded();
    }
}

void GameManager::DownloadNextResourceFile() {
    if (!m_pass.HasNext()) {
        Log::Warning("no file left to download");
        return;
    }
    m_pass.Issue(std::min(UpdateConcurrency, kMaxUpdateConcurrency));
}

double GameManager::ToMiB(std::int64_t bytes) {
    // The arithmetic is single precision on purpose: it is the figure the scripts show.
    float mib = static_cast<float>(bytes);
    mib = mib * 0.0009765625f;
    mib = mib * 0.0009765625f;
    double value = static_cast<double>(mib) * 100.0;
    return std::nearbyint(value) / 100.0;  // the default rounding mode rounds halves to even
}

double GameManager::UpdateSizeMiB(std::int64_t bytes) { return std::max(ToMiB(bytes), 0.01); }

void GameManager::ResourceDownloadProgress(HttpRequest& request, std::int64_t downloadedSize, std::int64_t) {
    const std::string tag = request.TagText();
    if (tag.empty()) return;
    const UpdatePass::Progress figures = m_pass.Received(tag, downloadedSize);
    m_functions.Call(_onUpdateProgress, "onUpdateProgress",
                     {ScriptValue(figures.number), ScriptValue(figures.count), ScriptValue(ToMiB(figures.received)),
                      ScriptValue(ToMiB(figures.total))});
}

void GameManager::OnResourceFileDownloaded(const std::string& dstFileName, HttpRequest& request) {
    // "Finished" alone would read as a success for a 404: the answer's status is said beside it.
    Log::Info("download update file: " + dstFileName + "; request state: " + http::RequestStateName(request.State()) +
              (request.State() == http::RequestState::Finished && !http::Succeeded(request) && request.Response()
                   ? " (failed: status code " + std::to_string(request.Response()->StatusCode()) + ")"
                   : ""));
    // The pass counted the file before this call (UpdatePass): `_fileUpdateIndex` is past it.
    // Bodies normally went through the verifying sink on the network side.
    if (const auto* verified = dynamic_cast<const VerifiedDownload*>(request.Sink().get())) {
        switch (verified->outcome()) {
            case VerifiedDownload::Outcome::WriteFailed:
                m_pass.Stop();
                m_patches.reset();
                OnWriteFailed(verified->error());
                return;
            case VerifiedDownload::Outcome::Committed: OnResourceFileChecked(request, true); return;
            case VerifiedDownload::Outcome::Mismatch:
                Log::Info("download update file: " + dstFileName + "; digest " + verified->digest() +
                          " is not the index digest " + verified->expected());
                WarnFileFailed(dstFileName, request,
                               "its digest " + verified->digest() + " is not the index digest " + verified->expected());
                OnResourceFileChecked(request, false);
                return;
            case VerifiedDownload::Outcome::None:
            case VerifiedDownload::Outcome::Incomplete: break;
        }
    }
    // A patch reaches here only once it was applied and verified (UpdateDownloads).
    if (const PatchDownload* patch = PatchDownload::Of(request);
        patch && patch->outcome() == PatchDownload::Outcome::Committed) {
        OnResourceFileChecked(request, true);
        return;
    }
    // A request that failed before any body came, or not a 2xx answer.
    WarnFileFailed(dstFileName, request, {});
    OnResourceFileChecked(request, false);
}

void GameManager::WarnFileFailed(const std::string& file, const HttpRequest& request, const std::string& why) {
    // Shown at the default verbosity: a file the pass could not bring is the first thing a
    // team wants to know, and the script's error function may only see the hint text.
    const std::string attempt = http::AttemptText(request);
    Log::Warning("update file " + file + " failed: " + (why.empty() ? attempt : why + " (" + attempt + ")"));
    LaunchFault::NoteAttempt(file + ": " + (why.empty() ? attempt : why));
}

void GameManager::OnResourceFileChecked(HttpRequest& request, bool digestMatched) {
    if (!digestMatched && HandleUpdateHttpError(request)) {
        m_pass.Stop();
        m_patches.reset();
        return;
    }
    if (m_pass.HasNext()) {
        DownloadNextResourceFile();
    } else {
        OnAllResourcesDownloaded();
    }
}

// ------------------------------------------------------------------ errors

void GameManager::OnIndexRequestFailed(HttpRequest& request) { m_addressChain.OnIndexFailed(request); }

ResourceAddressChain::Owner GameManager::AddressChainOwner() {
    return {[this] { DownloadIndexFile(); }, [this] { return _currentState; },
            [this](const std::string& message, std::function<void()> retry) {
                facade().SendMessageCommand(NotiConst::ERROR_MESSAGE, message, std::move(retry));
            }};
}

bool GameManager::HandleUpdateHttpError(HttpRequest& request) {
    Log::Info(UpdateMessages::FailureLine(_currentState, request));
    const std::string message = UpdateMessages::FileFailed(PhaseAt(_currentState, &ResourcePhase::update), request);
    Log::Info(message);
    if (!StoredFunctions::Present(_onUpdateError)) return false;
    m_functions.Call(_onUpdateError, "onUpdateError", {ScriptValue(message)});
    return true;
}

void GameManager::OnWriteFailed(const std::string& message) {
    Log::Error("IOException ====> " + message);
    facade().SendMessageCommand(NotiConst::IO_ERROR_MESSAGE, message);  // the launch screen tells a full disk apart
}

// ------------------------------------------------------------------ script calls

IScriptHost* GameManager::ScriptHost() { return LuaManager<IScriptHost>(); }

bool GameManager::CallScript(const char* module, const char* function, const ScriptArgs& args) {
    return ScriptCall::ByName(ScriptHost(), module, function, args);
}

}  // namespace brimble
