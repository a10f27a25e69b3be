/*
 * Gives test scripts a host API to call: static settings, an enumeration, several classes and a
 * group of functions under Test, all registered on one LuaState by a single binding call. The
 * settings are process-wide statics, so a value written by a script stays for C++ and for other
 * states until it is reset. Objects whose lifetime the tests control sit in the TestWorld, where
 * the Test functions create, hand out and destroy them. The bound functions reach that world
 * through a captured pointer, so it must outlive their use.
 */
#include "TestBindings.h"

#include <cmath>
#include <optional>
#include <stdexcept>
#include <tuple>

namespace brimble::script::test {

int Settings::MajorVersion = 1;
int Settings::MinorVersion = 2;
std::string Settings::GateHost = "gate.invalid";
const std::string Settings::Channel = "official";
bool Settings::UpdateMode = true;
double Settings::TimeScale = 1.0;
int Settings::Timeout = 10;

// Puts back the same values as the initialisers above, so a default changed in one place must be
// changed in the other. Channel is const and needs no reset.
void Settings::Reset() {
    MajorVersion = 1;
    MinorVersion = 2;
    GateHost = "gate.invalid";
    UpdateMode = true;
    TimeScale = 1.0;
    Timeout = 10;
}

// For (3, 4) this is the square root of 9 + 16, so 5. Very large components overflow to infinity
// when squared, even where the length itself would fit a double.
double Vec2::Length() const { return std::sqrt(X * X + Y * Y); }

void BindTestApi(LuaState& lua, TestWorld& world) {
    // BigVersion is computed on each read and has no setter: versions 1 and 2 give 1 * 10000 + 2 =
    // 10002. Timeout is a property and not a field, so writes from scripts pass through the check.
    lua.StaticClass("Settings")
        .Field("MajorVersion", &Settings::MajorVersion)
        .Field("MinorVersion", &Settings::MinorVersion)
        .Field("GateHost", &Settings::GateHost)
        .Field("Channel", &Settings::Channel)
        .Field("UpdateMode", &Settings::UpdateMode)
        .Field("TimeScale", &Settings::TimeScale)
        .Property("BigVersion", [] { return Settings::MajorVersion * 10000 + Settings::MinorVersion; })
        .Property(
            "Timeout", [] { return Settings::Timeout; },
            [](int seconds) {
                // The check comes before the assignment, so a refused value leaves the old
                // time-out in place. Zero is accepted.
                if (seconds < 0) throw std::invalid_argument("a time-out cannot be negative");
                Settings::Timeout = seconds;
            });

    lua.Enum("ServerKind")
        .Value("Unknown", ServerKind::Unknown)
        .Value("Gate", ServerKind::Gate)
        .Value("Game", ServerKind::Game)
        .Value("Resource", ServerKind::Resource);

    // Add has three forms under one name: one integer, two integers, or text. The text form parses
    // with std::stoi, which throws on text without a leading number before Value changes.
    lua.Class<Counter>("Counter")
        .Method("Add", Overload(&Counter::Add, &Counter::AddTwo, &Counter::AddText))
        .Method("Get", &Counter::Get)
        .Method("Reset", [](Counter& c) { c.Value = 0; })
        .Field("Name", &Counter::Name)
        .Field("Value", &Counter::Value)
        .Property("Label", &Counter::Label, &Counter::SetLabel);

    lua.Class<Probe>("Probe").Method("Hello", &Probe::Hello).Field("Name", &Probe::Name);

    // Kind is virtual, so ShapeKind, which takes a Shape reference, answers "square" for a Square.
    // Kind and Size are bound on Shape alone and belong to Square through its Base link.
    lua.Class<Shape>("Shape").Method("Kind", &Shape::Kind).Field("Size", &Shape::Size);
    lua.Class<Square>("Square").Base<Shape>().Method("Area", &Square::Area);

    lua.Class<Vec2>("Vec2")
        .Constructor<double, double>()
        .Field("X", &Vec2::X)
        .Field("Y", &Vec2::Y)
        .Method("Length", &Vec2::Length)
        .Method("Plus", &Vec2::Plus);

    // The lambdas below copy this pointer, not the world, so the TestWorld must stay at the same
    // address while scripts can call them.
    TestWorld* w = &world;
    lua.StaticClass("Test")
        .Function("ReadMinorVersion", [] { return Settings::MinorVersion; })
        .Function("WriteMinorVersion", [](int v) { Settings::MinorVersion = v; })
        .Function("ReadGateHost", [] { return Settings::GateHost; })
        .Function("Describe", Overload([](int) { return "integer"; }, [](double) { return "number"; },
                                       [](const std::string&) { return "string"; }, [](bool) { return "boolean"; },
                                       [](const Counter&) { return "counter"; }, [](int, int) { return "two integers"; }))
        .Function("Join", [](const std::string& a, std::optional<std::string> separator,
                             std::optional<std::string> b) { return a + separator.value_or(",") + b.value_or(""); })
        .Function("Small", [](std::int8_t v) { return static_cast<int>(v); })
        .Function("Fail", [](const std::string& what) -> int { throw std::runtime_error(what); })
        .Function("Call", [](LuaFunctionRef f, int x) { return f.Call<int>(x); })
        .Function("KindName",
                  [](ServerKind kind) {
                      switch (kind) {
                          case ServerKind::Gate: return "Gate";
                          case ServerKind::Game: return "Game";
                          case ServerKind::Resource: return "Resource";
                          // Covers Unknown, whose value is -1, and also integers that match no
                          // enumerator.
                          default: return "Unknown";
                      }
                  })
        .Function("DefaultKind", [] { return ServerKind::Game; })
        .Function("MakeCounter", [](const std::string& name) { return std::make_shared<Counter>(name); })
        .Function("TheCounter", [w]() -> Counter& { return w->theCounter; })
        .Function("CounterName", [](const Counter* c) { return c ? c->Name : std::string("null"); })
        .Function("NewTemporary",
                  [w]() -> Counter* {
                      // A second call destroys the earlier temporary, because the world owns just
                      // one. The script receives a raw pointer and no ownership.
                      w->temporary = std::make_unique<Counter>("temporary");
                      return w->temporary.get();
                  })
        .Function("DropTemporary", [w] { w->temporary.reset(); })
        .Function("NewProbe",
                  [w](const std::string& name) {
                      // The vector may move its unique_ptrs as it grows, but the probes stay where
                      // they are on the heap, so pointers handed out earlier remain valid until
                      // DestroyProbe erases their owner.
                      w->probes.push_back(std::make_unique<Probe>(name));
                      return w->probes.back().get();
                  })
        .Function("DestroyProbe",
                  [w](Probe& p) { std::erase_if(w->probes, [&](auto& owned) { return owned.get() == &p; }); })
        .Function("ProbeName", [](const Probe* p) { return p ? p->Name : std::string("null"); })
        .Function("NewSquare", [] { return std::make_shared<Square>(); })
        .Function("ShapeKind", [](const Shape& s) { return s.Kind(); })
        .Function("Sum",
                  [](const std::vector<int>& values) {
                      int sum = 0;
                      for (int v : values) sum += v;
                      return sum;
                  })
        .Function("Range",
                  [](int n) {
                      std::vector<int> out;
                      // Counts from 1 to n inclusive, as Lua arrays do: 3 gives 1, 2, 3, while
                      // zero or a negative n gives an empty list.
                      for (int i = 1; i <= n; ++i) out.push_back(i);
                      return out;
                  })
        .Function("Pair", [] { return std::tuple<int, std::string>(1, "one"); })
        .Function("Bytes",
                  [] {
                      return std::vector<std::uint8_t>{0, 1, 2, 255};
                  })
        .Function("Maybe", [](bool some) { return some ? std::optional<int>(42) : std::nullopt; })
        .Function("Store",
                  [w](LuaFunctionRef f) {
                      // Lets go of the function kept by an earlier Store before the new one takes
                      // its place.
                      w->stored.Release();
                      w->stored = std::move(f);
                  })
        .Function("Stored", [w] { return w->stored; })
        .Function("CallStored", [w](int x) { return w->stored.Call<int>(x); })
        .Function("ReleaseStored", [w] { w->stored.Release(); })
        .Function("Same", [](const LuaFunctionRef& a, const LuaFunctionRef& b) { return a == b; });
}

}  // namespace brimble::script::test
