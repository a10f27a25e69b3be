#pragma once
// A host with nothing left from an earlier test: no objects or components, no facade or
// controller (so no commands or managers), and no manager types registered for start-up.
#include "framework/Controller.h"
#include "framework/Facade.h"
#include "framework/StartUpCommand.h"
#include "platform/engine/Engine.h"

namespace brimble::testing {

inline void ClearHost() {
    engine::Engine::Reset();
    Controller::ClearInstance();
    AppFacade::ClearInstance();
    StartUpCommand::ClearManagerTypes();
}

}  // namespace brimble::testing
