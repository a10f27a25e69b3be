// The holder of a component's stored script functions: calls, and releases that wait for the
// call that is running.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "resources/StoredFunctions.h"

namespace brimble {
namespace {

ScriptFunction Native(std::function<void(const ScriptArgs&)> fn) {
    return std::make_shared<NativeScriptFunction>(std::move(fn));
}

TEST(StoredFunctions, CallsOnlyAPresentFunctionAndSurvivesOneThatRaises) {
    ScriptFunction a;
    ScriptFunction b;
    StoredFunctions functions{&a, &b};
    EXPECT_FALSE(functions.Call(a, "a", {}));  // absent

    int calls = 0;
    a = Native([&calls](const ScriptArgs& args) { calls += static_cast<int>(std::get<std::int64_t>(args.at(0))); });
    EXPECT_TRUE(functions.Call(a, "a", {ScriptValue(std::int64_t{2})}));
    EXPECT_EQ(calls, 2);

    b = Native([](const ScriptArgs&) { throw std::runtime_error("script raised"); });
    EXPECT_FALSE(functions.Call(b, "b", {}));

    ScriptFunction kept = a;
    functions.Clear();
    EXPECT_FALSE(a);
    EXPECT_FALSE(b);
    EXPECT_TRUE(kept->Released());                // no call was running: released at once
    EXPECT_FALSE(functions.Call(kept, "a", {}));  // a released function is not called
    EXPECT_EQ(calls, 2);
}

TEST(StoredFunctions, AFunctionThatClearsItsSlotFinishesItsCall) {
    // The function's own state is read after Clear: released at once, its closure would be
    // gone under it (ASan reports the use after free).
    ScriptFunction progress;
    ScriptFunction error;
    StoredFunctions functions{&progress, &error};
    std::string seen;
    ScriptFunction errorFn = Native([](const ScriptArgs&) {});
    error = errorFn;
    const std::string label = "still here after the restart";
    progress = Native([&functions, &seen, label](const ScriptArgs&) {
        functions.Clear();
        seen = label;
    });
    ScriptFunction progressFn = progress;
    EXPECT_TRUE(functions.Call(progress, "progress", {}));
    EXPECT_EQ(seen, label);
    EXPECT_TRUE(progressFn->Released());  // once the call had returned
    EXPECT_TRUE(errorFn->Released());
}

TEST(StoredFunctions, AFunctionStoredAgainDuringTheCallStays) {
    // A restarted phase that is handed the same functions again keeps them.
    ScriptFunction slot;
    StoredFunctions functions{&slot};
    ScriptFunction self;
    self = Native([&functions, &slot, &self](const ScriptArgs&) {
        functions.Clear();
        slot = self;
    });
    slot = self;
    EXPECT_TRUE(functions.Call(slot, "restart", {}));
    EXPECT_FALSE(self->Released());
    EXPECT_EQ(slot, self);

    // A nested call into a stored function does not release anything before the outer
    // call returns.
    ScriptFunction outer;
    ScriptFunction nested;
    StoredFunctions pair{&outer, &nested};
    bool nestedReleasedDuringOuter = true;
    nested = Native([](const ScriptArgs&) {});
    ScriptFunction nestedFn = nested;
    outer = Native([&pair, &nested, &nestedFn, &nestedReleasedDuringOuter](const ScriptArgs&) {
        ScriptFunction n = nested;
        pair.Clear();
        pair.Call(n, "nested", {});
        nestedReleasedDuringOuter = nestedFn->Released();
    });
    ScriptFunction outerFn = outer;
    EXPECT_TRUE(pair.Call(outer, "outer", {}));
    EXPECT_FALSE(nestedReleasedDuringOuter);
    EXPECT_TRUE(nestedFn->Released());
    EXPECT_TRUE(outerFn->Released());
}

}  // namespace
}  // namespace brimble
