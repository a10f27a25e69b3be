/*
 * Begins a session with a fresh facade, and restarts one by destroying the manager host, if found,
 * before loading scene 0.
 */
#include "framework/Main.h"

#include "framework/NotiConst.h"
#include "platform/engine/Engine.h"

namespace brimble {

void Main::Start() {
    AppFacade::ClearInstance();
    AppFacade::Instance().StartUp();
}

void RestartGame::Start() {
    Invoke(
        [] {
            if (auto* host = engine::GameObject::Find(ManagerName::Game)) engine::GameObject::DestroyImmediate(host);
            engine::Engine::Instance().LoadScene(0);
        },
        0.1f);
}

}  // namespace brimble
