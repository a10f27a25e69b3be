// The cost of crossing the script boundary: a call from Lua into a bound static function, a
// method call on a bound object, and a call from C++ into a Lua function through a reference.
// Lua-side loops run 1000 calls per iteration; the "per_call" counter is the time of one call.
#include <benchmark/benchmark.h>

#include "platform/script/LuaState.h"

namespace {

using brimble::script::LuaFunctionRef;
using brimble::script::LuaState;
using brimble::script::Trackable;

constexpr int kCallsPerLoop = 1000;

struct Accumulator : Trackable {
    int Add(int n) { return total += n; }
    int total = 0;
};

struct Fixture {
    Fixture() : lua(LuaState::Options{}) {
        lua.StaticClass("Bench").Function("Add", [](int a, int b) { return a + b; });
        lua.Class<Accumulator>("Accumulator").Method("Add", &Accumulator::Add);
        lua.SetGlobal("acc", accumulator);
        lua.DoString(R"(
            function LocalLoop(n)
              local add, s = Bench.Add, 0
              for i = 1, n do s = add(s, 1) end
              return s
            end
            function FieldLoop(n)
              local s = 0
              for i = 1, n do s = Bench.Add(s, 1) end
              return s
            end
            function MethodLoop(n)
              local a = acc
              for i = 1, n do a:Add(1) end
            end
            function EmptyLoop(n)
              local s = 0
              for i = 1, n do s = s + 1 end
              return s
            end
            function Inc(x) return x + 1 end
            function Nothing() end
        )");
    }
    Accumulator accumulator;
    LuaState lua;
};

void PerCall(benchmark::State& state, int callsPerIteration) {
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(state.iterations()) * callsPerIteration,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void RunLoop(benchmark::State& state, const char* name) {
    Fixture f;
    LuaFunctionRef loop = f.lua.GetFunction(name);
    for (auto _ : state) loop.Call(kCallsPerLoop);
    PerCall(state, kCallsPerLoop);
}

void BM_LuaToStaticFunction(benchmark::State& state) { RunLoop(state, "LocalLoop"); }
void BM_LuaToStaticFunctionByField(benchmark::State& state) { RunLoop(state, "FieldLoop"); }
void BM_LuaToMethod(benchmark::State& state) { RunLoop(state, "MethodLoop"); }
// The Lua loop alone, to show how little of the figures above is the loop.
void BM_LuaLoopOnly(benchmark::State& state) { RunLoop(state, "EmptyLoop"); }

void BM_CppToLuaReference(benchmark::State& state) {
    Fixture f;
    LuaFunctionRef inc = f.lua.GetFunction("Inc");
    int x = 0;
    for (auto _ : state) x = inc.Call<int>(x);
    benchmark::DoNotOptimize(x);
    PerCall(state, 1);
}

void BM_CppToLuaReferenceNoArguments(benchmark::State& state) {
    Fixture f;
    LuaFunctionRef nothing = f.lua.GetFunction("Nothing");
    for (auto _ : state) nothing.Call();
    PerCall(state, 1);
}

void BM_CppToLuaByName(benchmark::State& state) {
    Fixture f;
    int x = 0;
    for (auto _ : state) x = f.lua.Call<int>("Inc", x);
    benchmark::DoNotOptimize(x);
    PerCall(state, 1);
}

BENCHMARK(BM_LuaToStaticFunction);
BENCHMARK(BM_LuaToStaticFunctionByField);
BENCHMARK(BM_LuaToMethod);
BENCHMARK(BM_LuaLoopOnly);
BENCHMARK(BM_CppToLuaReference);
BENCHMARK(BM_CppToLuaReferenceNoArguments);
BENCHMARK(BM_CppToLuaByName);

}  // namespace

BENCHMARK_MAIN();
