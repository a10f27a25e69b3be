#include "ui/TemplateTypes.h"

#include "framework/Main.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/skeleton/SkeletonTypes.h"
#include "platform/toolkit/ToolkitTypes.h"
#include "ui/SceneComponentsLua.h"
#include "ui/UiTypes.h"

namespace brimble {

void RegisterTemplateTypes() {
    toolkit::ToolkitTypes::Register();
    skeleton::SkeletonTypes::Register();
    RegisterSceneComponentTypes();
    UiTypes::Register();
    engine::ComponentRegistry::Instance().Register<RestartGame>("RestartGame");
}

}  // namespace brimble
