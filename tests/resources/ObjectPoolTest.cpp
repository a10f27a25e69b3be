/*
 * Drives named pools of template copies through creating, getting and releasing, from C++ and from
 * Lua. Idle copies sit inactive under one root object below the manager's host, and Get activates
 * the one released last. Refused calls are checked twice over: by the exact log text, and by the
 * state of copies and pools, which must not change. A simpler generic pool, which makes no objects
 * and only runs the actions it is given, is tested on its own near the end.
 */
#include "resources/ObjectPoolManager.h"

#include <gtest/gtest.h>

#include "ScriptedHostFixture.h"
#include "resources/ObjectPoolManagerLua.h"
#include "resources/ResourceManagerLua.h"

using namespace brimble;
using namespace brimble::engine;
using brimble::testing::LogRecorder;

namespace {

// Each call makes a separate template. Its position and scale differ from the defaults, so a copy
// that lost its local values would show.
std::shared_ptr<ObjectTemplate> Entry() {
    return std::make_shared<ObjectTemplate>(
        "Entry", TemplateNode::FromJson(nlohmann::json::parse(
                     R"({"name": "Entry", "position": [5, 6, 0], "scale": [2, 2, 2], "children": [{"name": "Label"}]})")));
}

class ObjectPoolTest : public brimble::testing::ScriptedHostFixture {
protected:
    // The test framework runs SetUp after the constructor, so both bindings are registered before
    // the base SetUp runs.
    ObjectPoolTest() {
        AddBinding(BindAssetTypes);
        AddBinding(BindObjectPoolManager);
    }
    void SetUp() override {
        ScriptedHostFixture::SetUp();
        pools = host->AddComponent<ObjectPoolManager>();
    }
    // Null until SetUp has run. The fixture never deletes it.
    ObjectPoolManager* pools = nullptr;
};

}  // namespace

TEST_F(ObjectPoolTest, RootIsObjectPoolUnderTheManagerHostMadeOnce) {
    // A root that kept a world scale of 1 under this host would get a local scale of 1/3. The
    // expected local scale is 1, so the root takes on the host's 3.
    host->transform().SetLocalScale({3, 3, 3});
    Transform* root = pools->PoolRootObject();
    EXPECT_EQ(root->gameObject().name(), "ObjectPool");
    EXPECT_EQ(root->gameObject().parent(), host);
    EXPECT_EQ(root->localScale(), Vector3::one());
    EXPECT_EQ(root->localPosition(), Vector3{});
    EXPECT_EQ(pools->PoolRootObject(), root);
}

TEST_F(ObjectPoolTest, ThreeCopiesThenNoneWithBothWarningsAndLastInFirstOut) {
    // Three copies are made at once. The 10 does not let the pool grow: the fourth Get below finds
    // nothing.
    pools->CreatePool("entries", 3, 10, Entry());
    GameObject* root = &pools->PoolRootObject()->gameObject();
    ASSERT_EQ(root->children().size(), 3u);
    for (GameObject* idle : root->children()) {
        EXPECT_FALSE(idle->activeSelf());
        EXPECT_EQ(idle->transform().localPosition(), (Vector3{5, 6, 0})) << "local values kept under the root";
    }

    GameObject* got[3];
    for (auto& g : got) {
        g = pools->Get("entries");
        ASSERT_TRUE(g);
        EXPECT_TRUE(g->activeSelf());
    }
    EXPECT_NE(got[0], got[1]);
    EXPECT_NE(got[1], got[2]);

    // Recording starts only now, so the two lines counted below come from the failing Get alone.
    LogRecorder log;
    EXPECT_EQ(pools->Get("entries"), nullptr);
    ASSERT_EQ(log.lines.size(), 2u);
    EXPECT_EQ(log.lines[0], "No object available & cannot grow pool: entries");
    EXPECT_EQ(log.lines[1], "No object available in pool. Consider setting fixedSize to false.: entries");

    // Released copies go back inactive under the root; the last released comes out first.
    got[0]->SetParent(nullptr);
    pools->Release("entries", got[0]);
    // got[1] stays out, so the pool holds got[0] with got[2] on top, and the two Gets return them
    // in the reverse order.
    pools->Release("entries", got[2]);
    EXPECT_FALSE(got[2]->activeSelf());
    EXPECT_EQ(got[2]->parent(), root);
    EXPECT_EQ(pools->Get("entries"), got[2]);
    EXPECT_TRUE(got[2]->activeSelf());
    EXPECT_EQ(pools->Get("entries"), got[0]);
}

TEST_F(ObjectPoolTest, FailuresLogTheirTextsAndLeaveTheCopyAlone) {
    pools->CreatePool("entries", 1, 1, Entry());
    GameObject* loose = GameObject::Create("Loose");
    // Taken so that the third case can call the pool directly with a wrong name, past the
    // manager's lookup.
    SceneObjectPool* pool = pools->GetPool("entries");
    ASSERT_TRUE(pool);
    struct Case {
        std::function<void()> act;
        const char* line;
    } cases[] = {
        {[&] { EXPECT_EQ(pools->Get("nothing"), nullptr); }, "Invalid pool name specified: nothing"},
        {[&] { pools->Release("nothing", loose); }, "No pool available with name: nothing"},
        {[&] { pool->ReturnObjectToPool("other", loose); }, "Trying to add object to incorrect pool entries "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // A new recorder for each case keeps the count at one line per failure.
        LogRecorder log;
        c.act();
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line);
        EXPECT_TRUE(loose->activeSelf());
        EXPECT_EQ(loose->parent(), nullptr);
    }
    // The pool still holds just its own copy, so "Loose" was not taken in by the refused return.
    EXPECT_EQ(pool->availableCount(), 1u);
    EXPECT_EQ(pools->GetPool("nothing"), nullptr);
}

// A game that gives the same copy back twice (a careless clean-up path) must not get that one
// copy handed out twice: the second release is a warning and the pool keeps one entry for it.
TEST_F(ObjectPoolTest, ACopyReleasedTwiceIsPooledOnceAndHandedOutOnce) {
    pools->CreatePool("entries", 2, 2, Entry());
    GameObject* a = pools->Get("entries");
    GameObject* b = pools->Get("entries");
    ASSERT_TRUE(a && b);
    pools->Release("entries", a);
    {
        LogRecorder log;
        pools->Release("entries", a);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], "Object " + a->name() + " is already idle in pool entries; released again, not added twice");
    }
    // Two releases of the same copy, one entry.
    EXPECT_EQ(pools->GetPool("entries")->availableCount(), 1u);
    pools->Release("entries", b);
    GameObject* first = pools->Get("entries");
    // The pool held a, then b on top. Had the second release been added as well, it would hold a,
    // a, b, and the third Get below would return a again instead of null.
    GameObject* second = pools->Get("entries");
    EXPECT_EQ(first, b);
    EXPECT_EQ(second, a);
    EXPECT_EQ(pools->Get("entries"), nullptr) << "two copies, each handed out once";
}

// Two pools of the same template: a copy of one, whether handed out or idle, released into
// the other would sit idle in both and be handed out twice.
TEST_F(ObjectPoolTest, ACopyIsIdleInOnePoolOnly) {
    pools->CreatePool("a", 1, 1, Entry());
    pools->CreatePool("b", 1, 1, Entry());
    GameObject* fromA = pools->Get("a");
    ASSERT_TRUE(fromA);
    GameObject* loose = GameObject::Create("Loose");
    pools->Release("b", loose);  // made by no pool: taken as before
    // The foreign object lay on top of b's own copy. Taking it out again leaves b with one idle
    // copy for the cases below.
    ASSERT_EQ(pools->Get("b"), loose);
    struct Case {
        const char* name;
        bool releaseIntoAFirst;  // idle in "a" when released into "b"
        std::string line;
    } cases[] = {
        {"handed out by a", false, "Object Entry was made by pool a; not released into pool b"},
        {"idle in a", true, "Object Entry is idle in pool a; not released into pool b"},
    };
    // The cases build on each other: fromA is still handed out after the first, and only the
    // second puts it back into a. The idle count of a is therefore 0, then 1, while b stays at 1.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.releaseIntoAFirst) pools->Release("a", fromA);
        const std::size_t idleInA = pools->GetPool("a")->availableCount();
        const std::size_t idleInB = pools->GetPool("b")->availableCount();
        // True in the first case and false in the second, so a refused release must neither
        // deactivate nor activate the copy.
        const bool active = fromA->activeSelf();
        LogRecorder log;
        pools->Release("b", fromA);
        ASSERT_EQ(log.lines.size(), 1u);
        EXPECT_EQ(log.lines[0], c.line);
        EXPECT_EQ(pools->GetPool("a")->availableCount(), idleInA);
        EXPECT_EQ(pools->GetPool("b")->availableCount(), idleInB);
        EXPECT_EQ(fromA->activeSelf(), active) << "the copy is left alone";
    }
    GameObject* first = pools->Get("a");
    GameObject* second = pools->Get("b");
    EXPECT_EQ(first, fromA);
    EXPECT_NE(second, fromA) << "never handed out by both pools";
}

// A template unloaded with its bundle copies nothing: one warning, and the pool says what it
// holds rather than what was asked.
TEST_F(ObjectPoolTest, ATemplateThatIsGoneMakesNoCopiesAndSaysSo) {
    std::shared_ptr<ObjectTemplate> gone = Entry();
    // The shared pointer stays valid and non-null after this, so a null check alone would not
    // notice that the template is gone.
    gone->MarkDestroyed();
    struct Case {
        std::shared_ptr<ObjectTemplate> prefab;
        std::string line;
    } cases[] = {
        {gone, "CreatePool rows: template Entry was unloaded with its bundle; 0 of 3 copies made"},
        {nullptr, "CreatePool rows: no template; 0 of 3 copies made"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        LogRecorder log;
        pools->CreatePool("rows", 3, 3, c.prefab);
        // The whole list is compared, so the second round also shows that replacing the pool
        // "rows" logs nothing of its own.
        EXPECT_EQ(log.lines, std::vector<std::string>{c.line});
        ASSERT_TRUE(pools->GetPool("rows"));
        EXPECT_EQ(pools->GetPool("rows")->initialSize(), 0);
        EXPECT_EQ(pools->GetPool("rows")->availableCount(), 0u);
    }
    lua().SetGlobal("pools", pools);
    // Scripts read the number of copies really made, 0, and not the 3 that were asked for.
    lua().DoString("assert(pools:GetPool('rows').poolSize == 0)");
}

TEST_F(ObjectPoolTest, ReplacingAPoolKeepsTheOldIdleCopiesUnderTheRoot) {
    pools->CreatePool("entries", 2, 2, Entry());
    GameObject* root = &pools->PoolRootObject()->gameObject();
    // A copy of the list, because the next CreatePool adds a child to the root.
    std::vector<GameObject*> old = root->children();
    pools->CreatePool("entries", 1, 1, Entry());
    // Two old copies plus one new one.
    EXPECT_EQ(root->children().size(), 3u);
    for (GameObject* g : old) EXPECT_EQ(g->parent(), root);
    GameObject* fresh = pools->Get("entries");
    ASSERT_TRUE(fresh);
    EXPECT_EQ(std::count(old.begin(), old.end(), fresh), 0) << "the new pool hands out its own copy";
    // The old copies are still under the root but belong to no pool that can be reached by name,
    // so one Get empties the new pool.
    EXPECT_EQ(pools->Get("entries"), nullptr);

    // A copy destroyed while idle is skipped, never handed out.
    pools->Release("entries", fresh);
    // The pool still has an entry for this object when it is destroyed, and Get must pass over it
    // and report an empty pool.
    GameObject::DestroyImmediate(fresh);
    LogRecorder log;
    EXPECT_EQ(pools->Get("entries"), nullptr);
}

// Unlike the named pools, this one takes a duplicate: the second release of b is logged but
// stored, so b comes out twice.
TEST_F(ObjectPoolTest, PlainPoolRunsItsActionsAndFailsSafelyWhenEmpty) {
    std::vector<std::string> trace;
    ObjectPool<std::shared_ptr<int>> pool(
        [&](std::shared_ptr<int>& e) { trace.push_back("get " + std::to_string(*e)); },
        [&](std::shared_ptr<int>& e) { trace.push_back("release " + std::to_string(*e)); });
    EXPECT_EQ(pool.Get(), std::nullopt) << "the pool creates nothing";
    auto a = std::make_shared<int>(1), b = std::make_shared<int>(2);
    pool.Release(a);
    pool.Release(b);
    EXPECT_EQ(pool.countInactive(), 2);
    {
        LogRecorder log;
        pool.Release(b);  // already on top: logged, pushed all the same
        EXPECT_TRUE(log.Contains("Internal error. Trying to destroy object that is already released to pool."));
    }
    EXPECT_EQ(pool.countInactive(), 3);
    // The stack is 1, 2, 2 from the bottom, so it empties as 2, 2, 1.
    EXPECT_EQ(pool.Get(), b);
    EXPECT_EQ(pool.Get(), b);
    EXPECT_EQ(pool.Get(), a);
    // The duplicate release ran its action too, while the first Get on the empty pool ran none.
    EXPECT_EQ(trace, (std::vector<std::string>{"release 1", "release 2", "release 2", "get 2", "get 2", "get 1"}));

    // Release and Get must both work when there is no action to call.
    ObjectPool<int*> bare;  // no actions
    int x = 0;
    bare.Release(&x);
    EXPECT_EQ(bare.Get(), &x);
}

TEST_F(ObjectPoolTest, ScriptsPoolListEntries) {
    lua().SetGlobal("pools", pools);
    lua().SetGlobal("entry", Entry());
    // A false assert raises a Lua error. The parent and last-in checks also need two script values
    // for the same object to compare equal.
    lua().DoString(R"(
        pools:CreatePool("rows", 2, 4, entry)
        local pool = pools:GetPool("rows")
        assert(pool.poolName == "rows" and pool.poolSize == 2 and pool.availableCount == 2)
        local a = pools:Get("rows")
        assert(a.activeSelf and a.name == "Entry")
        pools:Release("rows", a)
        assert(not a.activeSelf and a.transform.parent == pools.PoolRootObject)
        assert(pools:Get("rows") == a, "last in, first out")
        assert(pools:GetPool("none") == nil)
    )");
    // A replaced pool's script handle reads as destroyed, never as freed memory.
    lua().DoString("kept = pools:GetPool('rows')");
    // Using the same name replaces the pool that kept refers to.
    pools->CreatePool("rows", 1, 1, Entry());
    try {
        lua().DoString("local n = kept.availableCount");
        // Reached only if the read above raised no error.
        ADD_FAILURE() << "no error";
    } catch (const script::LuaError& e) {
        EXPECT_NE(std::string(e.what()).find("has been destroyed"), std::string::npos) << e.what();
    }
}
