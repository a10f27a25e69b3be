// Skeleton JSON documents. Only SkeletonDataError may leave; whatever is read can be asked for.
#include "FuzzInput.h"
#include "platform/skeleton/SkeletonData.h"

using namespace brimble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    try {
        auto skeleton = skeleton::SkeletonData::FromJson(fuzz::AsText(data, size), "fuzz");
        for (auto& a : skeleton.animations())
            if (skeleton.FindAnimation(a.name) == nullptr) fuzz::Fail("an animation read cannot be found");
        for (auto& e : skeleton.events()) (void)skeleton.FindEvent(e.name);
    } catch (const skeleton::SkeletonDataError&) {}
    return 0;
}
