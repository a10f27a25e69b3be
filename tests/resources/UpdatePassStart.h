#pragma once
// The start every in-process update pass fixture shares: a clean engine and manager
// registry, global defaults with update mode on, the log captured, and the resource host
// pointed at a loopback server with no further address source.
#include <string>
#include <vector>

#include "GameManagerHarness.h"
#include "config/ConfigDefaults.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "platform/engine/Log.h"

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

// Points the resource host at `address`, with no further address source to fall back on.
inline void UseResourceServer(const std::string& address) {
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = address;
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
}

}  // namespace brimble::testing
