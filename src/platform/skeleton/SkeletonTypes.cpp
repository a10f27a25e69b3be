/*
 * Tells the component registry how to fill a SkeletonAnimation from named fields. The skeleton
 * field has its own reader because it holds a whole document; the other three bind straight to
 * members.
 */
#include "platform/skeleton/SkeletonTypes.h"

#include "platform/engine/ComponentRegistry.h"
#include "platform/skeleton/SkeletonAnimation.h"

namespace brimble::skeleton {

using engine::FieldContext;
using engine::FieldValue;

void SkeletonTypes::Register(engine::ComponentRegistry& registry) {
    registry.Register<SkeletonAnimation>("SkeletonAnimation")
        .Raw("skeleton",
             [](SkeletonAnimation& a, const FieldValue& v, const FieldContext& ctx) {
                 if (!v.is_object()) throw engine::FieldError("expected a skeleton document (an object)");
                 try {
                     // The value is turned back into text because FromJson parses text. Parsing
                     // finishes before SetSkeletonData runs, so a bad document leaves the
                     // component's data as it was.
                     a.SetSkeletonData(std::make_shared<const SkeletonData>(
                         SkeletonData::FromJson(v.dump(), ctx.templateName + "/" + a.name())));
                 } catch (const SkeletonDataError& e) {
                     throw engine::FieldError(e.what());
                 }
             })
        .Field("initialAnimation", &SkeletonAnimation::initialAnimation)
        .Field("initialLoop", &SkeletonAnimation::initialLoop)
        .Field("timeScale", &SkeletonAnimation::timeScale);
}

void SkeletonTypes::Register() { Register(engine::ComponentRegistry::Instance()); }

}  // namespace brimble::skeleton
