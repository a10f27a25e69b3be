/*
 * Keeps a process-wide weak reference to the component that awoke last and gives it out through
 * Instance. The bridge operations have empty bodies, so callers need no platform check of their
 * own.
 */
#include "diag/WatchAppManager.h"

#include "platform/engine/GameObject.h"
#include "platform/engine/Object.h"

namespace brimble {
namespace {
engine::WeakRef<WatchAppManager> g_instance;
}

WatchAppManager* WatchAppManager::Instance() { return g_instance.Get(); }

void WatchAppManager::Awake() {
    g_instance = engine::WeakRef<WatchAppManager>(this);
    gameObject()->DontDestroyOnLoad();
}

void WatchAppManager::OnDestroy() {
    // If a second component awoke later, destroying the first must leave the reference to the
    // second in place.
    if (g_instance.Get() == this) g_instance = {};
}

void WatchAppManager::InitInfo(const std::string&, const std::string&, const std::string&, const std::string&,
                               const std::string&, const std::string&, const std::string&, const std::string&,
                               const std::string&, const std::string&) {}
void WatchAppManager::Gain(const std::string&) {}
void WatchAppManager::WatchAppGain(const std::string&) {}

}  // namespace brimble
