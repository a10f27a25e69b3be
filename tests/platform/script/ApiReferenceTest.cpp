// The record of exposures behind the script API reference: what each kind of binding adds,
// the types read from C++ signatures, and the members that lack a doc line.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/script/ApiReference.h"
#include "platform/script/LuaState.h"
#include "platform/script/Trackable.h"

namespace brimble::script {
namespace {

// Binds a small fixed set of tables, a class, enumerations and a global function into a fresh Lua
// state, then checks the entries lua.Api() holds and the Markdown and JSON built from them. SetUp
// runs before each test, so a test may bind a name again without touching the others. No script
// runs here: what counts is the recorded shape of a binding, not its effect. Counter offers a
// writable member, a const member and a method, which the record has to tell apart.
struct Counter : Trackable {
    int value = 0;
    const int limit = 9;
    int Add(int n) { return value += n; }
};

// Setting and Name go through the same Field call; the const on g_name alone makes the expected
// entry read-only.
int g_setting = 1;
const std::string g_name = "fixed";

// Keeps the last match instead of stopping at the first, so if a name has several entries the
// latest binding is returned. Entries for a class or an enumeration itself are skipped, which
// leaves only members and global functions. Null when nothing matches.
const ApiEntry* Find(const LuaState& lua, const std::string& owner, const std::string& name) {
    const ApiEntry* found = nullptr;
    for (const auto& e : lua.Api())
        if (e.owner == owner && e.name == name && e.kind != ApiEntry::Kind::Class && e.kind != ApiEntry::Kind::Enum)
            found = &e;
    return found;
}

class ApiReferenceTest : public ::testing::Test {
protected:
    // Undocumented and Shade lack a doc line on purpose: the second test expects exactly those two
    // names. A new binding here without a doc line would change that list.
    void SetUp() override {
        lua.StaticClass("Tools", "Helpers for the tests.")
            .Field("Setting", &g_setting, "a writable setting")
            .Field("Name", &g_name, "a constant")
            .Property(
                "Twice", [] { return g_setting * 2; }, "twice the setting")
            .Property(
                "Level", [] { return g_setting; }, [](int v) { g_setting = v; }, "the setting again")
            .Function("Join",
                      Overload([](const std::string& a, const std::string& b) { return a + b; },
                               [](int a) { return std::to_string(a); }),
                      "joins two texts, or writes a number")
            .Function(
                "Maybe", [](std::optional<int>) {}, "takes an optional number")
            .Function("Undocumented", [] {});
        // The constructor has no name of its own here; it is recorded as the function New of
        // Counter, with the type "() -> Counter".
        lua.Class<Counter>("Counter")
            .Constructor<>("a counter at 0")
            .Field("value", &Counter::value, "the count")
            .Field("limit", &Counter::limit, "the most it counts to")
            .Method("Add", &Counter::Add, "adds n and returns the count");
        // Red goes without a doc line and must still not be reported, while Blue's line has to
        // reach the record and both outputs.
        lua.Enum("Colour", "some colours").Value("Red", 1).Value("Blue", 2, "the sea");
        lua.Enum("Shade").Value("Dark", 0);
        lua.Function(
            "greet", [](const std::string& who) { return "hello " + who; }, "greets someone");
    }
    LuaState lua{LuaState::Options{}};
};

// A member counts as instance only when it is reached through an object, so New is false although
// it belongs to Counter. An overloaded function is one entry with one type string per overload, in
// the order given to Overload. An optional parameter gets a question mark, and a function
// returning nothing has no arrow: Maybe reads "(integer?)". For an enumeration value the type
// string is its number, "2" for Blue.
TEST_F(ApiReferenceTest, EachExposureIsRecordedWithItsKindTypesAndWhetherItCanBeWritten) {
    struct Case {
        const char* owner;
        const char* name;
        ApiEntry::Kind kind;
        bool instance, writable;
        std::vector<std::string> types;
    } cases[] = {
        {"Tools", "Setting", ApiEntry::Kind::Field, false, true, {"integer"}},
        {"Tools", "Name", ApiEntry::Kind::Field, false, false, {"string"}},
        {"Tools", "Twice", ApiEntry::Kind::Property, false, false, {"integer"}},
        {"Tools", "Level", ApiEntry::Kind::Property, false, true, {"integer"}},
        {"Tools", "Join", ApiEntry::Kind::Function, false, false, {"(string, string) -> string", "(integer) -> string"}},
        {"Tools", "Maybe", ApiEntry::Kind::Function, false, false, {"(integer?)"}},
        {"Counter", "New", ApiEntry::Kind::Function, false, false, {"() -> Counter"}},
        {"Counter", "value", ApiEntry::Kind::Field, true, true, {"integer"}},
        {"Counter", "limit", ApiEntry::Kind::Field, true, false, {"integer"}},
        {"Counter", "Add", ApiEntry::Kind::Method, true, false, {"(integer) -> integer"}},
        {"Colour", "Blue", ApiEntry::Kind::Value, false, false, {"2"}},
        {"", "greet", ApiEntry::Kind::GlobalFunction, false, false, {"(string) -> string"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "." + c.name);
        const ApiEntry* e = Find(lua, c.owner, c.name);
        // Ends the test on a missing entry, because the checks below read through the pointer.
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->kind, c.kind);
        EXPECT_EQ(e->instance, c.instance);
        EXPECT_EQ(e->writable, c.writable);
        EXPECT_EQ(e->types(), c.types);
    }
    EXPECT_EQ(Find(lua, "Colour", "Blue")->doc, "the sea");
}

// The lists are compared whole, so order counts: Tools.Undocumented was bound before Shade. A
// member is named with its owner, an enumeration by its name alone.
TEST_F(ApiReferenceTest, MembersAndEnumerationsWithoutADocLineAreNamed) {
    // Enumeration values and classes may go without one; the enumeration itself may not.
    EXPECT_EQ(Undocumented(lua.Api()), (std::vector<std::string>{"Tools.Undocumented", "Shade"}));
    // Binding the name again with a doc line (the later binding wins in Lua too) settles it.
    lua.StaticClass("Tools").Function(
        "Undocumented", [] {}, "now documented");
    // Opening the enumeration again with a doc line is enough; its values need not be given again.
    lua.Enum("Shade", "greys");
    EXPECT_EQ(Undocumented(lua.Api()), std::vector<std::string>{});
}

TEST_F(ApiReferenceTest, TheReferenceListsEveryTableOnceWithItsMembersInBindingOrder) {
    // Replaces both overloads from SetUp with a single one of another type and doc line, so a row
    // left over from the first binding would show.
    lua.StaticClass("Tools").Function(
        "Join", [](int a) { return a; }, "rebound");
    const std::string md = ApiMarkdown(lua.Api());
    EXPECT_NE(md.find("### Tools\n\nHelpers for the tests."), std::string::npos);
    // Compares offsets in the text: a smaller one means an earlier row, and Setting was bound
    // before Join.
    EXPECT_LT(md.find("`Tools.Setting` | field | `integer` |"), md.find("`Tools.Join` | function"));
    EXPECT_NE(md.find("`Tools.Name` | field | `string` (read-only) | a constant |"), std::string::npos);
    EXPECT_NE(md.find("`obj:Add` | method | `(integer) -> integer` |"), std::string::npos);
    EXPECT_NE(md.find("| `Blue` | 2 | the sea |"), std::string::npos);
    // The rebound Join is listed once, as last bound.
    EXPECT_EQ(md.find("`Tools.Join`"), md.rfind("`Tools.Join`"));
    EXPECT_NE(md.find("`(integer) -> integer` | rebound |"), std::string::npos);

    const std::string json = ApiJson(lua.Api());
    EXPECT_NE(
        json.find(
            R"({"name": "Name", "kind": "field", "instance": false, "writable": false, "types": ["string"], "doc": "a constant"})"),
        std::string::npos);
    // A value carries its number under "value", where a field carries a list of types.
    EXPECT_NE(json.find(R"({"name": "Blue", "kind": "value", "value": 2, "doc": "the sea"})"), std::string::npos);
}

}  // namespace
}  // namespace brimble::script
