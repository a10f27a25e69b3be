// Data codec throughput on whole files: a stored script file (Base64 text of AES ciphertext)
// to the script's bytes, and gzip compression and decompression of a mixed corpus.
//
// Inputs come from the environment (run.sh makes them and sets these):
//   CODEC_BENCH_SCRIPT  Base64 script file        CODEC_BENCH_KEY, CODEC_BENCH_IV  its key and IV
//   CODEC_BENCH_CORPUS  corpus to compress        CODEC_BENCH_GZ   a gzip file to decompress
// A benchmark whose input is not set is skipped. MB/s are counted on the script file's size
// and on the uncompressed corpus size, in both gzip directions. Large inputs are compressed
// on several threads: the figure depends on the cores the process may use.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "codec/DataDecode.h"

using brimble::DataDecode;

namespace {

std::string Env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

// One read into a buffer of the file's size, as a loader of whole files would do it.
std::string ReadFile(const std::string& path) {
    std::string data;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::fseek(f, 0, SEEK_END);
        data.resize(static_cast<std::size_t>(std::ftell(f)));
        std::fseek(f, 0, SEEK_SET);
        data.resize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
    }
    return data;
}

// Each input is read once per program run.
const std::string& Input(const char* var) {
    static std::map<std::string, std::string> files;
    auto [it, added] = files.try_emplace(var);
    if (added && !Env(var).empty()) it->second = ReadFile(Env(var));
    return it->second;
}

bool Ready(benchmark::State& state, const char* var) {
    if (Input(var).empty()) {
        state.SkipWithError((std::string(var) + " is not set or the file is empty").c_str());
        return false;
    }
    return true;
}

void BM_DecryptLuaBuffer(benchmark::State& state) {
    if (!Ready(state, "CODEC_BENCH_SCRIPT")) return;
    DataDecode::IV = Env("CODEC_BENCH_IV");
    const std::string key = Env("CODEC_BENCH_KEY");
    const std::string& file = Input("CODEC_BENCH_SCRIPT");
    for (auto _ : state) benchmark::DoNotOptimize(DataDecode::DecryptLuaBuffer(file, key));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * file.size()));
}
BENCHMARK(BM_DecryptLuaBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

// From the file on each iteration, mapped rather than copied (the codec takes a view), as a
// loader of large script files can do it: the figure includes opening and mapping the file.
void BM_DecryptLuaBufferFromFile(benchmark::State& state) {
    if (!Ready(state, "CODEC_BENCH_SCRIPT")) return;
    DataDecode::IV = Env("CODEC_BENCH_IV");
    const std::string key = Env("CODEC_BENCH_KEY");
    const std::string path = Env("CODEC_BENCH_SCRIPT");
    std::size_t size = 0;
    for (auto _ : state) {
        const int fd = open(path.c_str(), O_RDONLY);
        struct stat st {};
        fstat(fd, &st);
        size = static_cast<std::size_t>(st.st_size);
        void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd, 0);
        close(fd);
        if (map == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            return;
        }
        benchmark::DoNotOptimize(DataDecode::DecryptLuaBuffer({static_cast<const char*>(map), size}, key));
        munmap(map, size);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
}
BENCHMARK(BM_DecryptLuaBufferFromFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CompressBufferUseGZip(benchmark::State& state) {
    if (!Ready(state, "CODEC_BENCH_CORPUS")) return;
    const std::string& corpus = Input("CODEC_BENCH_CORPUS");
    std::size_t out = 0;
    for (auto _ : state) out = DataDecode::CompressBufferUseGZip(corpus).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.counters["ratio"] = static_cast<double>(corpus.size()) / static_cast<double>(out ? out : 1);
    state.counters["size"] = static_cast<double>(out);
}
BENCHMARK(BM_CompressBufferUseGZip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_UncompressBufferUseGZip(benchmark::State& state) {
    if (!Ready(state, "CODEC_BENCH_GZ")) return;
    const std::string& gz = Input("CODEC_BENCH_GZ");
    std::size_t out = 0;
    for (auto _ : state) out = DataDecode::UncompressBufferUseGZip(gz).size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out));
}
BENCHMARK(BM_UncompressBufferUseGZip)->Unit(benchmark::kMillisecond)->UseRealTime();

// Our own member of the corpus (large inputs are compressed in chunks, which gives more,
// smaller blocks than the tool's file): decompression must be as fast on it.
void BM_UncompressOwnGZip(benchmark::State& state) {
    if (!Ready(state, "CODEC_BENCH_CORPUS")) return;
    const std::string& corpus = Input("CODEC_BENCH_CORPUS");
    const std::string gz = DataDecode::CompressBufferUseGZip(corpus);
    for (auto _ : state) benchmark::DoNotOptimize(DataDecode::UncompressBufferUseGZip(gz));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
}
BENCHMARK(BM_UncompressOwnGZip)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
