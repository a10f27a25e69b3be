// A 100 MiB bundle of which 1 % changed, in eight places, between two versions:
//   - BM_PackerMakesThePatch: the packer's patch (tools::MakePatches: the patch, its check,
//     the list), its time and the patch's size as a part of the file;
//   - BM_PassWithPatch beside BM_PassWholeFile, alternating in one benchmark: the launch phase
//     of a player who has the old version, against nginx on loopback, once with the patch
//     list beside the index and once without: the bytes nginx sent, the pass's time, their
//     ratios, and the peak resident memory of the process over each pass (the rise above what
//     it held before, and the anonymous part, which mapped file pages are not); /0 on
//     loopback at full speed, /1 behind nginx's rate limit of 25 MB/s per connection (a fast
//     player's link), where the whole file's transfer is no longer almost free.
// The machine's load swings these figures: report `uptime` beside them.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "../LauncherProbe.h"
#include "LocalServers.h"
#include "Patches.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Base.h"
#include "framework/Main.h"
#include "framework/ScriptHost.h"
#include "framework/StartUpCommand.h"
#include "framework/ThreadManager.h"
#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"
#include "resources/FileDigest.h"
#include "resources/GameManager.h"
#include "resources/PatchList.h"
#include "resources/ResourceManager.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kFileSize = 100 << 20;
constexpr const char* kFile = "bundles/big.bnd";

std::string RandomBytes(std::size_t size, std::uint64_t seed) {
    std::string out(size, '\0');
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (std::size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&out[i], &x, 8);
    }
    return out;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

double StatusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0;
}

// The two versions, the patch made by the packer, and nginx serving "with/" (index, file,
// patch list, patch) and "without/" (index and file only). The versions are kept on disk
// only, so that the process's memory over a pass is the pass's.
struct Setup {
    testing::TempDir dir;
    std::unique_ptr<testing::Nginx> nginx;
    double packSeconds = 0;
    std::size_t patchBytes = 0;
    std::string v1Path, index;

    Setup() {
        std::string v1 = RandomBytes(kFileSize, 1), v2 = v1;
        // 1 % of the bytes, in eight runs spread over the file.
        for (int i = 0; i < 8; ++i)
            v2.replace(static_cast<std::size_t>(i) * (kFileSize / 8) + 4096, kFileSize / 800,
                       RandomBytes(kFileSize / 800, 100 + i));
        const std::string old = dir.Path() + "/old/";
        WriteFile(old + kFile, v1);
        WriteFile(old + AppConst::LAUNCH_FILE_NAME,
                  std::string(kFile) + "|" + FileDigest::OfBytes(v1) + "|" + std::to_string(v1.size()) + "\n");
        index = std::string(kFile) + "|" + FileDigest::OfBytes(v2) + "|" + std::to_string(v2.size()) + "\n";
        std::map<std::string, std::string> tree{
            {AppConst::LAUNCH_FILE_NAME, index}, {AppConst::GAME_FILE_NAME, ""}, {kFile, v2}};
        tools::PatchOptions options;
        options.from = old;
        const auto start = Clock::now();
        tools::MadePatches made = tools::MakePatches(tree, options);
        packSeconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (made.files.size() != 1)
            throw std::runtime_error("no patch was made: " + (made.notes.empty() ? std::string() : made.notes[0]));
        patchBytes = made.files.begin()->second.size();
        const std::string serve = dir.Path() + "/serve/";
        for (const char* folder : {"with/", "without/"}) {
            WriteFile(serve + folder + AppConst::LAUNCH_FILE_NAME, index);
            WriteFile(serve + folder + AppConst::GAME_FILE_NAME, "");
            WriteFile(serve + folder + kFile, v2);
        }
        for (auto& [name, bytes] : made.files) WriteFile(serve + "with/" + name, bytes);
        // The same trees behind a rate limit of 25 MB/s per connection (about 200 Mbit/s).
        fs::create_directory_symlink("with", serve + "with-25MBps");
        fs::create_directory_symlink("without", serve + "without-25MBps");
        WriteFile(serve + "with/" + PatchList::NameFor(AppConst::LAUNCH_FILE_NAME),
                  made.lists.at(AppConst::LAUNCH_FILE_NAME));
        v1Path = old + kFile;
        nginx = std::make_unique<testing::Nginx>(
            "  log_format sent '$request_uri $body_bytes_sent';\n  access_log @ROOT@/access.log sent;\n"
            "  sendfile on;\n  server { listen 127.0.0.1:@PORT@; root " +
            serve +
            "; default_type application/octet-stream;\n"
            "    location ~ ^/with(out)?-25MBps/ { limit_rate 25m; }\n  }\n");
        if (!nginx->Ok()) throw std::runtime_error(nginx->Error());
    }
    // The bytes nginx sent from `from` on in its access log.
    std::int64_t SentSince(std::size_t from) const {
        std::istringstream lines(nginx->AccessLog().substr(from));
        std::int64_t sum = 0;
        for (std::string uri; lines >> uri;) {
            std::int64_t n = 0;
            lines >> n;
            sum += n;
        }
        return sum;
    }
};

Setup& TheSetup() {
    static Setup setup;
    return setup;
}

using bench::LauncherProbe;

struct Pass {
    double seconds = 0;
    std::int64_t sent = 0;
    double peakRise = 0, anonPeak = 0;
};

// The launch phase of a player with the old version, frames back to back.
Pass RunPass(const std::string& postfix) {
    Setup& setup = TheSetup();
    engine::Engine::Reset();
    engine::MainThread::Clear();
    AppFacade::ClearInstance();
    Controller::ClearInstance();
    StartUpCommand::ClearManagerTypes();
    StartUpCommand::SetManagerType<LauncherProbe>(ManagerName::Lua);
    StartUpCommand::SetManagerType<ResourceManager>(ManagerName::Resource);
    StartUpCommand::SetManagerType<ThreadManager>(ManagerName::Thread);
    StartUpCommand::SetManagerType<HttpManager>(ManagerName::Http);
    StartUpCommand::SetManagerType<GameManager>(ManagerName::Game);
    const std::string root = setup.dir.Path() + "/player";
    fs::remove_all(root);
    engine::Paths::SetDataRoot(root);
    const std::string data = Util::DataPath();
    fs::create_directories(data + "lua");
    fs::create_directories(data + "bundles");
    fs::copy_file(setup.v1Path, data + kFile);
    WriteFile(data + AppConst::LAUNCH_FILE_NAME, "");
    WriteFile(data + AppConst::GAME_FILE_NAME, "");
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = "127.0.0.1:" + std::to_string(setup.nginx->Port());
    ServerDirectory::ResourcePostfix = postfix;
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
    ServerDirectory::SvnVersion = 1;

    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    const double before = StatusMiB("VmRSS:");
    std::atomic<bool> running{true};
    std::atomic<double> anon{0};
    std::thread sampler([&] {
        while (running) {
            anon = std::max(anon.load(), StatusMiB("RssAnon:"));
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const std::size_t logged = setup.nginx->AccessLog().size();
    auto& engine = engine::Engine::Instance();
    const auto start = Clock::now();
    engine::GameObject::Create(ManagerName::Game)->AddComponent<Main>();
    engine.uncapped = true;
    while (Clock::now() - start < std::chrono::minutes(2)) {
        engine.Step(1.0f / 60);
        auto* probe = AppFacade::Instance().GetManager<LauncherProbe>(ManagerName::Lua);
        if (probe && probe->initOk) break;
    }
    Pass pass;
    pass.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    running = false;
    sampler.join();
    pass.peakRise = StatusMiB("VmHWM:") - before;
    pass.anonPeak = anon;
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    engine::MainThread::Clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // nginx writes its log line
    pass.sent = setup.SentSince(logged);
    if (FileDigest::OfFile(data + kFile) != setup.index.substr(setup.index.find('|') + 1, 32))
        throw std::runtime_error("the pass did not end with the new version");
    return pass;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void BM_PackerMakesThePatch(benchmark::State& state) {
    Setup& setup = TheSetup();
    for (auto _ : state) state.SetIterationTime(setup.packSeconds);
    state.counters["make_s"] = setup.packSeconds;
    state.counters["patch_bytes"] = static_cast<double>(setup.patchBytes);
    state.counters["patch_percent"] = 100.0 * static_cast<double>(setup.patchBytes) / kFileSize;
}

// Alternates the patched pass with the whole-file pass; the iteration time is the patched one.
// Arg 0: loopback at full speed; 1: behind a rate limit of 25 MB/s per connection.
void BM_PassWithPatchBesideWholeFile(benchmark::State& state) {
    const std::string suffix = state.range(0) ? "-25MBps" : "";
    std::vector<double> patched, whole, sentPatched, sentWhole, rise, anon, riseWhole, anonWhole;
    for (auto _ : state) {
        const Pass p = RunPass("with" + suffix);
        const Pass w = RunPass("without" + suffix);
        state.SetIterationTime(p.seconds);
        patched.push_back(p.seconds), whole.push_back(w.seconds);
        sentPatched.push_back(static_cast<double>(p.sent)), sentWhole.push_back(static_cast<double>(w.sent));
        rise.push_back(p.peakRise), anon.push_back(p.anonPeak);
        riseWhole.push_back(w.peakRise), anonWhole.push_back(w.anonPeak);
    }
    state.counters["patched_ms"] = Median(patched) * 1e3;
    state.counters["whole_ms"] = Median(whole) * 1e3;
    state.counters["ratio_time"] = Median(patched) / Median(whole);
    state.counters["patched_bytes"] = Median(sentPatched);
    state.counters["whole_bytes"] = Median(sentWhole);
    state.counters["ratio_bytes"] = Median(sentPatched) / Median(sentWhole);
    state.counters["patched_peak_rise_MiB"] = *std::max_element(rise.begin(), rise.end());
    state.counters["patched_anon_peak_MiB"] = *std::max_element(anon.begin(), anon.end());
    state.counters["whole_peak_rise_MiB"] = *std::max_element(riseWhole.begin(), riseWhole.end());
    state.counters["whole_anon_peak_MiB"] = *std::max_element(anonWhole.begin(), anonWhole.end());
}

BENCHMARK(BM_PackerMakesThePatch)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PassWithPatchBesideWholeFile)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
}  // namespace brimble

BENCHMARK_MAIN();
