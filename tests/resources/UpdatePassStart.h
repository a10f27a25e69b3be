#pragma once
// The start and the end every in-process update pass fixture shares: a clean engine and
// manager registry, global defaults with update mode on, the log captured, fresh data and
// content folders, and the resource host pointed at a loopback server with no further address
// source; at the end everything the pass touched back as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "GameManagerHarness.h"
#include "config/ConfigDefaults.h"
#include "config/HintTexts.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

namespace brimble::testing {

// Resets the engine, the facades and the manager types, restores the global defaults with
// update mode on and sends every log line into `logs`; returns the log subscription.
inline int ResetForUpdatePass(std::vector<std::string>& logs) {
    engine::Engine::Reset();
    engine::Log::SetStderr(false);
    int handle = engine::Log::Subscribe(
        [&logs](const std::string& message, const std::string&, engine::LogType) { logs.push_back(message); });
    AppFacade::ClearInstance();
    Controller::ClearInstance();
    RegisterManagerTypes();
    RestoreConfigDefaults();
    AppConst::UpdateMode = true;
    return handle;
}

// ResetForUpdatePass, then packaged files extracted as usual (debug mode off), an empty store
// with the English hint texts, the network up, and empty folders `folder`/root (the data root)
// and `folder`/content (the content root), or those folders as they are with `keepFolders`.
// The log lines of the set-up are dropped; returns the log subscription.
inline int StartUpdatePassIn(const std::string& folder, std::vector<std::string>& logs, bool keepFolders = false) {
    const int handle = ResetForUpdatePass(logs);
    AppConst::DebugMode = false;
    engine::Prefs::DeleteAll();
    HintTexts::SetLanguage(HintTexts::LANGUAGE_EN);
    engine::Device::SetNetworkReachable(true);
    for (const char* name : {"/root", "/content"}) {
        if (!keepFolders) std::filesystem::remove_all(folder + name);
        std::filesystem::create_directories(folder + name);
    }
    engine::Paths::SetDataRoot(folder + "/root");
    engine::Paths::SetContentRoot(folder + "/content");
    logs.clear();
    return handle;
}

// The end of a pass fixture: the engine, the HTTP client and the main-thread queue stopped,
// the log back on standard error, the device, the global and framework settings and the
// manager types back to their defaults.
inline void EndUpdatePass(int logHandle) {
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    engine::MainThread::Clear();
    engine::Log::Unsubscribe(logHandle);
    engine::Log::SetStderr(true);
    engine::Device::Reset();
    RestoreConfigDefaults();
    AppConst::DebugMode = false;
    AppConst::UpdateMode = true;
    AppConst::RemoveUnlistedFiles = true;
    StartUpCommand::ClearManagerTypes();
}

// Points the resource host at `address`, with no further address source to fall back on.
inline void UseResourceServer(const std::string& address) {
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = address;
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
}

}  // namespace brimble::testing
