#pragma once
// A small host API for the script layer's tests, written the way exposure files are: static
// settings, an enumeration, watched objects (engine objects and Trackable ones), a Lua-owned
// value type, a base and a derived class, overloads and functions that throw or call back.
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Object.h"
#include "platform/script/LuaState.h"

namespace brimble::script::test {

struct Settings {
    static int MajorVersion;
    static int MinorVersion;
    static std::string GateHost;
    static const std::string Channel;
    static bool UpdateMode;
    static double TimeScale;
    static int Timeout;  // through a checked setter
    static void Reset();
};

enum class ServerKind { Unknown = -1, Gate = 0, Game = 1, Resource = 2 };

class Counter : public Trackable {
public:
    explicit Counter(std::string name = "") : Name(std::move(name)) {}
    void Add(int n) { Value += n; }
    void AddTwo(int a, int b) { Value += a + b; }
    void AddText(const std::string& digits) { Value += std::stoi(digits); }
    int Get() const { return Value; }
    const std::string& Label() const { return m_label; }
    void SetLabel(std::string label) { m_label = std::move(label); }

    std::string Name;
    int Value = 0;

private:
    std::string m_label;
};

// An engine object: watched through its instance id.
class Probe : public engine::Object {
public:
    explicit Probe(std::string name) : Name(std::move(name)) {}
    std::string Hello() const { return "hello " + Name; }
    std::string Name;
};

class Shape : public Trackable {
public:
    virtual ~Shape() = default;
    virtual std::string Kind() const { return "shape"; }
    double Size = 1;
};

class Square : public Shape {
public:
    std::string Kind() const override { return "square"; }
    double Area() const { return Size * Size; }
};

struct Vec2 {
    Vec2(double x, double y) : X(x), Y(y) {}
    double Length() const;
    Vec2 Plus(const Vec2& other) const { return Vec2(X + other.X, Y + other.Y); }
    double X;
    double Y;
};

// What the bound functions act on, one per state.
struct TestWorld {
    Counter theCounter{"main"};
    std::vector<std::unique_ptr<Probe>> probes;
    std::unique_ptr<Counter> temporary;
    LuaFunctionRef stored;
};

void BindTestApi(LuaState& lua, TestWorld& world);

}  // namespace brimble::script::test
