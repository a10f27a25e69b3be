// Frame loop and message bus costs: one frame with 1,000 components and 1,000 routines that
// each wait one frame; one message delivered to 10 receivers.
#include <benchmark/benchmark.h>

#include "framework/Base.h"
#include "framework/Message.h"
#include "platform/engine/Engine.h"

using namespace brimble;
using namespace brimble::engine;

namespace {

// Both benchmarks fill the engine singleton with objects before the timed loop and reset it before
// and after, so objects left by one do not weigh on the other. In the frame case a step drives
// Update and Loop on each Ticker, and both do no more than add to ticks. In the message case the
// facade sends a name, and the views registered for it count the call.
class Ticker : public Component {
public:
    int ticks = 0;
    void Update() override { ++ticks; }
    Routine Loop() {
        for (;;) {
            ++ticks;
            co_await NextFrame{};
        }
    }
};

void BM_FrameWith1000ComponentsAnd1000Routines(benchmark::State& state) {
    Engine::Reset();
    for (int i = 0; i < 1000; ++i) {
        auto* t = GameObject::Create("ticker")->AddComponent<Ticker>();
        t->StartCoroutine(t->Loop());
    }
    // Untimed, so one-off work of the first frame stays out of the figure.
    Engine::Instance().Step(1.0f / 60);
    for (auto _ : state) Engine::Instance().Step(1.0f / 60);
    // Read before the reset. Loop never returns, so 1000 means that no routine was lost.
    state.counters["routines"] = static_cast<double>(Engine::Instance().routineCount());
    Engine::Reset();
}
BENCHMARK(BM_FrameWith1000ComponentsAnd1000Routines)->Unit(benchmark::kMicrosecond);

class Sink : public View {
public:
    int seen = 0;
    void OnMessage(IMessage&) override { ++seen; }
};

void BM_MessageTo10Receivers(benchmark::State& state) {
    Engine::Reset();
    // Registrations live in the controller, not in the engine.
    Controller::ClearInstance();
    for (int i = 0; i < 10; ++i)
        Controller::Instance().RegisterViewCommand(GameObject::Create("r")->AddComponent<Sink>(), {"Tick"});
    for (int i = 0; i < 20; ++i)  // other receivers holding other names
        Controller::Instance().RegisterViewCommand(GameObject::Create("o")->AddComponent<Sink>(), {"Other"});
    auto& facade = AppFacade::Instance();
    for (auto _ : state) facade.SendMessageCommand("Tick");
    Engine::Reset();
}
BENCHMARK(BM_MessageTo10Receivers)->Unit(benchmark::kNanosecond);

}  // namespace

BENCHMARK_MAIN();
