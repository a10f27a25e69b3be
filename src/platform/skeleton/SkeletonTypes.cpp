/*
 * Ties the skeleton component's settings to text-like field values in both directions. Reading
 * turns a JSON object back into text, lets SkeletonData::FromJson check it, and hands the result
 * to the component as shared, read-only data. Writing walks the same data and rebuilds a document
 * of that form, so a written value can be read again.
 */
#include "platform/skeleton/SkeletonTypes.h"

#include "platform/engine/ComponentRegistry.h"
#include "platform/skeleton/SkeletonAnimation.h"

namespace brimble::skeleton {

using engine::FieldContext;
using engine::FieldValue;

namespace {

// The skeleton document of the data, in the form FromJson reads; null without data.
FieldValue WriteSkeleton(const SkeletonData* data) {
    if (!data) return nullptr;
    FieldValue events = FieldValue::object();
    for (const EventData& e : data->events())
        events[e.name] = {{"int", e.intValue}, {"float", engine::WriteField(e.floatValue)}, {"string", e.stringValue}};
    FieldValue animations = FieldValue::object();
    for (const AnimationData& a : data->animations()) {
        FieldValue keys = FieldValue::array();
        // Each key is written with its own int, float and string, even where they equal the
        // definition's, so reading back does not depend on the defaults.
        for (const EventKey& k : a.events)
            keys.push_back({{"name", k.name},
                            {"time", engine::WriteField(k.time)},
                            {"int", k.intValue},
                            {"float", engine::WriteField(k.floatValue)},
                            {"string", k.stringValue}});
        animations[a.name] = {{"duration", engine::WriteField(a.duration)}, {"events", std::move(keys)}};
    }
    return {{"events", std::move(events)}, {"animations", std::move(animations)}};
}

}  // namespace

void SkeletonTypes::Register(engine::ComponentRegistry& registry) {
    registry.Register<SkeletonAnimation>("SkeletonAnimation")
        .Raw(
            "skeleton",
            [](SkeletonAnimation& a, const FieldValue& v, const FieldContext& ctx) {
                // Null is a valid value that clears the data, so it has to be handled before the
                // object check below, which would refuse it.
                if (v.is_null()) {
                    a.SetSkeletonData(nullptr);
                    return;
                }
                if (!v.is_object()) throw engine::FieldError("expected a skeleton document (an object) or null");
                try {
                    // FromJson takes text, hence the dump. It throws before SetSkeletonData is
                    // called, so a refused document never reaches the component.
                    a.SetSkeletonData(std::make_shared<const SkeletonData>(
                        SkeletonData::FromJson(v.dump(), ctx.templateName + "/" + a.name())));
                } catch (const SkeletonDataError& e) {
                    // Rethrown as the error type this setter also uses for a wrong value type,
                    // keeping the message.
                    throw engine::FieldError(e.what());
                }
            },
            "a skeleton document, {\"animations\": {name: {\"duration\": seconds, \"events\": [{\"name\", \"time\"}]}}, "
            "\"events\": {name: {\"int\", \"float\", \"string\"}}}, or null",
            [](const SkeletonAnimation& a) { return WriteSkeleton(a.skeletonData().get()); })
        .Field("initialAnimation", &SkeletonAnimation::initialAnimation)
        .Field("initialLoop", &SkeletonAnimation::initialLoop)
        .Field("timeScale", &SkeletonAnimation::timeScale);
}

void SkeletonTypes::Register() { Register(engine::ComponentRegistry::Instance()); }

}  // namespace brimble::skeleton
