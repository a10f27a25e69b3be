#pragma once
// Checks an object template against the component registry before it is ever instantiated:
// the faults that instantiating would only log as warnings and skip (an unknown component
// type, an unknown field), each as one line naming where in the template it is
// ("BoardPanel/Ok components[1]") and the closest known name. The packer's checks use it
// with the registry the host fills (RegisterTemplateTypes).
#include <string>
#include <vector>

#include "platform/engine/Assets.h"
#include "platform/engine/ComponentRegistry.h"

namespace brimble::engine {

std::vector<std::string> TemplateFaults(const TemplateNode& root, const ComponentRegistry& registry);

}  // namespace brimble::engine
