#pragma once
// Registers the skeleton components with the engine's component registry:
//
//   type               fields
//   SkeletonAnimation  skeleton: the skeleton document itself (a JSON object as read by
//                      SkeletonData::FromJson), initialAnimation (text), initialLoop (bool),
//                      timeScale (float)
//
// A skeleton document with errors is a field error (logged by the registry, naming what was
// wrong); the component then has no data.
namespace brimble::engine {
class ComponentRegistry;
}

namespace brimble::skeleton {

class SkeletonTypes {
public:
    static void Register(engine::ComponentRegistry& registry);
    static void Register();  // into ComponentRegistry::Instance()
};

}  // namespace brimble::skeleton
