// The closest known name offered in "did you mean ...?": the typos a person makes are found,
// names too far apart are not offered.
#include <gtest/gtest.h>

#include "platform/engine/ClosestName.h"

namespace brimble::engine {
namespace {

TEST(ClosestNameTest, OffersTheNearestLikelyTypoAndNothingFarOff) {
    const std::vector<std::string> members = {"DPlusAddress", "DPlusId", "DPlusKey", "DPlusEncryptEnabled",
                                              "DPlusRequestLimit"};
    const std::vector<std::string> types = {"Label", "SpriteWidget", "Sprite", "Widget", "Button", "UIRoot"};
    struct Case {
        const char* name;
        const std::vector<std::string>& candidates;
        const char* expected;
    } cases[] = {
        {"DPlusAdress", members, "DPlusAddress"},   // a letter left out
        {"DplusAddress", members, "DPlusAddress"},  // case
        {"DPlusKye", members, "DPlusKey"},          // two letters swapped
        {"SpriteWidgt", types, "SpriteWidget"},     // nearer than Sprite or Widget
        {"Sprit", types, "Sprite"},
        {"uiroot", types, "UIRoot"},  // case only, however many letters
        {"Timeout", members, ""},     // nothing alike
        {"Lb", types, ""},            // a short name allows one edit
        {"Label", types, ""},         // an exact name is no suggestion
        {"", types, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClosestName(c.name, c.candidates), c.expected) << c.name;
    }
    EXPECT_EQ(DidYouMean("DPlusAdress", members), " (did you mean DPlusAddress?)");
    EXPECT_EQ(DidYouMean("Timeout", members), "");
}

}  // namespace
}  // namespace brimble::engine
