// Local notifications: N scheduled and then N cancelled one call each, the list written once
// after each half (as a frame writes it), on a real store file. The cost per call should not
// grow with N: the figure printed is the time per call and its ratio to the time per call at
// N = 1,000.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/device/LocalNotifications.h"
#include "platform/engine/Prefs.h"

using namespace brimble;
using device::LocalNotifications;

namespace {

std::map<std::int64_t, double>& PerCall() {
    static std::map<std::int64_t, double> perCall;  // nanoseconds per call, by N
    return perCall;
}

void BM_ScheduleThenCancelEachOnce(benchmark::State& state) {
    const auto n = static_cast<std::int32_t>(state.range(0));
    const std::filesystem::path root =
        std::filesystem::temp_directory_path() / ("brimble-bench-notify-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    engine::Prefs::Open((root / "prefs.sqlite3").string());
    auto claim = LocalNotifications::TryClaim(root.string());
    const device::NotificationLook look;
    for (auto _ : state) {
        for (std::int32_t id = 1; id <= n; ++id) LocalNotifications::Schedule(id, 3600 + id, "title", "message", look);
        LocalNotifications::Flush();
        for (std::int32_t id = 1; id <= n; ++id) LocalNotifications::Cancel({id});
        LocalNotifications::Flush();
    }
    claim.reset();
    engine::Prefs::Close();
    std::filesystem::remove_all(root);
    state.SetItemsProcessed(state.iterations() * 2 * n);
    state.counters["per_call_ns"] = benchmark::Counter(static_cast<double>(state.iterations()) * 2 * n,
                                                       benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_ScheduleThenCancelEachOnce)->Arg(1000)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);

// Prints each N's time per call beside the time per call at N = 1,000.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
            const auto it = run.counters.find("per_call_ns");
            if (it == run.counters.end()) continue;
            const std::int64_t n = std::stoll(run.run_name.args);
            PerCall()[n] = it->second.value * 1e9;
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const auto base = PerCall().find(1000);
        for (const auto& [n, ns] : PerCall())
            std::printf("N = %lld: %.0f ns per call, %.2fx the time per call at N = 1000\n", static_cast<long long>(n), ns,
                        base == PerCall().end() ? 0.0 : ns / base->second);
    }
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
