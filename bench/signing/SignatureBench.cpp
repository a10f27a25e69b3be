// What signed updates cost a pass: SignedIndex::Check of an index of N entries (as the packer
// writes them) beside IndexComparison::Compare of the same index against N current files in
// a data folder, which every pass does for that index. Prints the check's time, the
// comparison's and their ratio (ratio_compare: check / comparison).
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "codec/Ed25519.h"
#include "resources/FileDigest.h"
#include "resources/IndexComparison.h"
#include "resources/SignedIndex.h"

namespace {

namespace fs = std::filesystem;
using brimble::SignedIndex;

// dataFolder ends with a slash, so a file's path is dataFolder followed directly by the name in
// its index line.
struct Fixture {
    std::string dataFolder, index, signature, publicKey;
};

// N files of 4 KiB under a scratch data folder, their index and its signature.
const Fixture& FixtureOf(int entries) {
    // One fixture per entry count, built on the first request and shared by both benchmarks,
    // outside their timed loops. A std::map never moves its elements, so the references handed out
    // stay valid when another size is added.
    static std::map<int, Fixture> made;
    auto [it, fresh] = made.try_emplace(entries);
    if (!fresh) return it->second;
    Fixture& f = it->second;
    f.dataFolder =
        (fs::temp_directory_path() / ("brimble-bench-signing-" + std::to_string(::getpid()) + "-" + std::to_string(entries)))
            .string() +
        "/";
    fs::remove_all(f.dataFolder);
    const std::string body(4096, 'x');
    for (int i = 0; i < entries; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "lua/Game/Module%05d.lua", i);
        // The number at the end gives each file different content and varies the size a little:
        // file 7 has 4097 bytes, file 12 has 4098.
        const std::string bytes = body + std::to_string(i);
        fs::create_directories(fs::path(f.dataFolder + name).parent_path());
        std::ofstream(f.dataFolder + name, std::ios::binary) << bytes;
        // The size is taken from the bytes just written, so index and folder agree and Compare has
        // nothing to list.
        f.index += std::string(name) + "|" + brimble::FileDigest::OfBytes(bytes) + "|" + std::to_string(bytes.size()) + "\n";
    }
    const auto key = brimble::codec::Ed25519::Generate();
    f.publicKey = key.publicKey;
    // The index must be complete before this call; a line added later would not be covered by the
    // signature.
    f.signature = SignedIndex::Write("gamefiles.dat", 328, f.index, key.privatePem);
    return f;
}

void BM_SignatureCheck(benchmark::State& state) {
    const Fixture& f = FixtureOf(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        const auto verdict = SignedIndex::Check({f.publicKey}, "gamefiles.dat", f.index, f.signature, 327);
        // A refused index fails the run, so the reported time stands for accepted checks only.
        if (!verdict.accepted) state.SkipWithError(verdict.fault.c_str());
        benchmark::DoNotOptimize(verdict);
    }
    state.counters["index_bytes"] = static_cast<double>(f.index.size());
}

// Times the check and the comparison back to back in each iteration, so both sums cover the same
// index and the same number of runs.
void BM_CompareWithCurrentFiles(benchmark::State& state) {
    const Fixture& f = FixtureOf(static_cast<int>(state.range(0)));
    double checkSeconds = 0, compareSeconds = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        const auto verdict = SignedIndex::Check({f.publicKey}, "gamefiles.dat", f.index, f.signature, 327);
        auto t1 = std::chrono::steady_clock::now();
        const auto list = brimble::IndexComparison::Compare(f.dataFolder, "gamefiles.dat", f.index, {}, nullptr);
        auto t2 = std::chrono::steady_clock::now();
        if (!verdict.accepted || !list.Paths().empty()) state.SkipWithError("unexpected outcome");
        checkSeconds += std::chrono::duration<double>(t1 - t0).count();
        compareSeconds += std::chrono::duration<double>(t2 - t1).count();
        // Only the comparison counts as the benchmark's own time; the check shows up in the
        // counters.
        state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
    }
    state.counters["check_us"] = 1e6 * checkSeconds / static_cast<double>(state.iterations());
    state.counters["compare_us"] = 1e6 * compareSeconds / static_cast<double>(state.iterations());
    // The iteration count cancels out: 0.002 s of checks against 0.1 s of comparisons gives 0.02.
    state.counters["ratio_compare"] = checkSeconds / compareSeconds;
}

BENCHMARK(BM_SignatureCheck)->Arg(100)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CompareWithCurrentFiles)->Arg(100)->Arg(10000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);

}  // namespace

// Written out in place of BENCHMARK_MAIN because the folders can go only after the last benchmark
// has used them.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The scratch data folders.
    for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
        if (entry.path().filename().string().rfind("brimble-bench-signing-" + std::to_string(::getpid()) + "-", 0) == 0)
            fs::remove_all(entry.path());
    return 0;
}
