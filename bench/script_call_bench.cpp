// Script-to-engine and engine-to-script call cost. Each benchmark runs a Lua loop of kCalls calls
// (started once per iteration through callFunction, so that cost is amortised); the per-call time
// is the "per_call" counter. BM_LuaTrivialCFunction is the floor: a plain C function registered
// with the interpreter, doing the same work as the engine's bitAND. BM_ScriptSplinePosition samples
// a 16-point closed curve shape with getSplinePosition (three results), beside that floor.
#include "base/Entity.h"
#include "scenegraph/Shape.h"
#include "scenegraph/SplineGeometry.h"
#include "scenegraph/SplineScriptApi.h"
#include "script/CoreScriptApi.h"
#include "script/LuaScriptSystem.h"
#include "script/ScriptCallbacks.h"
#include "script/ScriptClass.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

extern "C" {
#include <lauxlib.h>
#include <lua.h>
}

using namespace talven;

namespace {

// Calls per Lua loop. Each benchmark iteration runs one loop, so "per_call" divides an iteration's
// time by this count.
constexpr int kCalls = 10000;

// The floor function: it reads both arguments as numbers, truncates them to int, ANDs them and
// pushes one number. For example, (13, 7) gives 13 & 7 = 5. The return value 1 is the count of
// results left on the Lua stack.
int trivialBitAnd(lua_State* L) {
    lua_pushnumber(L, static_cast<int>(lua_tonumber(L, 1)) & static_cast<int>(lua_tonumber(L, 2)));
    return 1;
}

// Each benchmark builds its own fixture. The fixture registers core classes, core functions,
// spline functions and the C floor function, then defines the Lua loops that the benchmarks call
// by name.
struct ScriptFixture {
    ScriptFixture() {
        scripts = static_cast<LuaScriptSystem*>(createScriptSystem());
        registerCoreScriptClasses();
        registerCoreScriptFunctions(*scripts);
        registerSplineScriptFunctions(*scripts);
        scripts->publishClasses();
        lua_register(scripts->state(), "trivialBitAnd", trivialBitAnd);
        scripts->executeString(
            "function loopEntityMethod(n, id) for i = 1, n do getClassName(id) end end\n"
            "function loopGlobal(n) for i = 1, n do bitAND(i, 7) end end\n"
            "function loopTrivial(n) for i = 1, n do trivialBitAnd(i, 7) end end\n"
            "function loopSpline(n, id) for i = 1, n do getSplinePosition(id, i * 0.0001) end end\n"
            "function scriptFunction(x) return x end\n");
    }
    // Clearing the class registry lets the next benchmark's fixture register the core classes into
    // an empty registry.
    ~ScriptFixture() {
        destroyScriptSystem();
        ClassRegistry::instance().clear();
    }
    // Every loop gets kCalls and an id as its two arguments and returns nothing. loopGlobal and
    // loopTrivial take only n, so their id is unused.
    void runLoop(const char* function, int32_t id) {
        ScriptCallFrame frame;
        frame.arg(0).setInt(kCalls);
        frame.arg(1).setInt(id);
        scripts->callFunction(function, frame, 2, 0, nullptr);
    }
    LuaScriptSystem* scripts = nullptr;
};

// The counter's value is kCalls per iteration, taken as a rate over the iteration time and then
// inverted. For example, 2 ms per loop gives 10000 / 0.002 = 5e6 calls per second, shown as 200 ns
// per call.
void setPerCall(benchmark::State& state) {
    state.counters["per_call"] = benchmark::Counter(static_cast<double>(kCalls),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
}

void BM_LuaTrivialCFunction(benchmark::State& state) {
    ScriptFixture fixture;
    for (auto _ : state) fixture.runLoop("loopTrivial", 0);
    setPerCall(state);
}
BENCHMARK(BM_LuaTrivialCFunction);

void BM_ScriptGlobalFunction(benchmark::State& state) {
    ScriptFixture fixture;
    for (auto _ : state) fixture.runLoop("loopGlobal", 0);
    setPerCall(state);
}
BENCHMARK(BM_ScriptGlobalFunction);

void BM_ScriptEntityMethod(benchmark::State& state) {
    ScriptFixture fixture;
    Entity entity("bench", true);
    for (auto _ : state) fixture.runLoop("loopEntityMethod", entity.getId());
    setPerCall(state);
}
BENCHMARK(BM_ScriptEntityMethod);

void BM_ScriptSplinePosition(benchmark::State& state) {
    ScriptFixture fixture;
    std::vector<Vector3> points;
    // Sixteen points on a circle of radius 10, with heights cycling 0, 1, 2, closed into a loop by
    // makeCurve's last argument.
    for (int i = 0; i < 16; ++i) {
        const float angle = 6.2831853f * float(i) / 16.0f;
        points.emplace_back(10.0f * std::cos(angle), float(i % 3), 10.0f * std::sin(angle));
    }
    Shape shape("path", new SplineGeometry(makeCurve(points.data(), int(points.size()), true), "path", nullptr));
    shape.setTranslation(Vector3(5, 0, -5));
    // loopSpline samples at i * 0.0001, so the parameter runs from 0.0001 to 1.0 over the 10000
    // calls.
    for (auto _ : state) fixture.runLoop("loopSpline", shape.getId());
    setPerCall(state);
}
BENCHMARK(BM_ScriptSplinePosition);

void BM_EngineCallFunction(benchmark::State& state) {
    ScriptFixture fixture;
    ScriptCallFrame frame;
    for (auto _ : state) {
        for (int i = 0; i < kCalls; ++i) {
            frame.arg(0).setFloat(1.0f);
            fixture.scripts->callFunction("scriptFunction", frame, 1, 1, nullptr);
        }
        // Reading the frame's result after the calls keeps their output observed.
        benchmark::DoNotOptimize(frame.result(0).f);
    }
    setPerCall(state);
}
BENCHMARK(BM_EngineCallFunction);

} // namespace

BENCHMARK_MAIN();
