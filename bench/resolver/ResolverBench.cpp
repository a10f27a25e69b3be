// Time and frames from FetchNextNetworkAddress to the delivered address:
// - with a good cache (the address should come inside the call: no request, no frame);
// - with an empty cache and a good HTTP DNS answer (one HTTP DNS request and one address
//   test, the test sent in the very frame the answer arrives), frames run back to back
//   (wall time) or paced at 60 frames per second (frame counts as the game would see them).
// The HTTP DNS service and the tested server are in-process servers on 127.0.0.1; the store
// is a real file (store:1), so the cache write's synchronous save is part of the figure.
#include <benchmark/benchmark.h>
#include <httplib.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "codec/DataDecode.h"
#include "config/ServerDirectory.h"
#include "net/NetworkFetcher.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"

using namespace brimble;
using namespace std::chrono_literals;

namespace {

constexpr const char* kDomain = "gate.bench";
constexpr const char* kKey = "b3nchK3y";  // a made-up account for the bench, not a real one

class Server {
public:
    explicit Server(std::function<void(httplib::Server&, std::atomic<int>&)> routes) {
        routes(_server, _hits);
        _server.set_tcp_nodelay(true);  // else small answers wait for delayed ACKs (40 ms)
        _port = _server.bind_to_any_port("127.0.0.1");
        _thread = std::thread([this] { _server.listen_after_bind(); });
        while (!_server.is_running()) std::this_thread::sleep_for(1ms);
    }
    ~Server() {
        _server.stop();
        _thread.join();
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(_port); }
    int Hits() const { return _hits.load(); }

private:
    httplib::Server _server;
    std::atomic<int> _hits{0};
    std::thread _thread;
    int _port = 0;
};

// Servers, a store file, the engine and one resolver, as the launch scene has them.
struct Setup {
    Server target{[](httplib::Server& s, std::atomic<int>& hits) {
        s.Get(".*", [&hits](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content("ok", "text/plain");
        });
    }};
    Server dns{[this](httplib::Server& s, std::atomic<int>& hits) {
        s.Get("/d", [this, &hits](const httplib::Request&, httplib::Response& res) {
            ++hits;
            res.set_content(DataDecode::EncryptDNS(target.Address(), kKey), "text/plain");
        });
    }};
    std::string dir;
    NetworkFetcher* fetcher = nullptr;
    int64_t answerFrame = -1;
    std::chrono::steady_clock::time_point answerTime;
    int logHandle = 0;

    explicit Setup(bool storeFile = true) {
        std::string pattern = (std::filesystem::temp_directory_path() / "brimble-resolver-bench-XXXXXX").string();
        dir = mkdtemp(pattern.data()) ? pattern : std::string();
        engine::Log::SetStderr(false);
        logHandle = engine::Log::Subscribe([this](const std::string& message, const std::string&, engine::LogType) {
            if (message.rfind("d+ count:", 0) == 0) {
                answerFrame = engine::Engine::Instance().frameCount;
                answerTime = std::chrono::steady_clock::now();
            }
        });
        engine::Engine::Reset();
        if (storeFile) engine::Prefs::Open(dir + "/store.db");
        engine::Device::SetNetworkReachable(true);
        http::HttpClient::ClearGlobalProxy();
        ServerDirectory::GateHost = kDomain;
        NetworkFetcher::DPlusAddress = dns.Address();
        NetworkFetcher::DPlusId = "01";
        NetworkFetcher::DPlusKey = kKey;
        fetcher = engine::GameObject::Create("NetworkFetcher")->AddComponent<NetworkFetcher>();
    }
    ~Setup() {
        engine::Engine::Reset();
        engine::Prefs::Close();
        engine::Device::Reset();
        engine::Log::Unsubscribe(logHandle);
        engine::Log::SetStderr(true);
        http::HttpClient::Shutdown();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    struct Result {
        bool delivered = false;
        bool inCall = false;
        std::string address;
        int frames = 0;
        int64_t deliveredFrame = -1;
        double toAnswerUs = 0;    // call to the HTTP DNS answer being handled
        double toDeliveryUs = 0;  // answer handled to the address delivered
    };

    // One resolution from scratch; frames back to back, or paced at 60 per second.
    Result Resolve(bool paced) {
        auto result = std::make_shared<Result>();
        answerFrame = -1;
        const auto start = std::chrono::steady_clock::now();
        fetcher->FetchNextNetworkAddress(ServerType::Gate, kDomain, NetworkAddressSource::Unknown,
                                         [this, result, start](const std::string& address) {
                                             using us = std::chrono::duration<double, std::micro>;
                                             const auto now = std::chrono::steady_clock::now();
                                             if (answerFrame >= 0) {
                                                 result->toAnswerUs = us(answerTime - start).count();
                                                 result->toDeliveryUs = us(now - answerTime).count();
                                             }
                                             result->delivered = true;
                                             result->address = address;
                                             result->deliveredFrame = engine::Engine::Instance().frameCount;
                                         });
        result->inCall = result->delivered;
        auto next = std::chrono::steady_clock::now();
        const auto giveUp = next + 10s;
        while (!result->delivered && std::chrono::steady_clock::now() < giveUp) {
            if (paced) {
                next += std::chrono::microseconds(16667);
                std::this_thread::sleep_until(next);
            }
            engine::Engine::Instance().Step(1.0f / 60);
            ++result->frames;
        }
        return *result;
    }
};

void BM_GoodCache(benchmark::State& state) {
    Setup setup;
    ServerDirectory::SetServerCache(ServerType::Gate, std::string(kDomain) + ";10.0.0.7");
    int frames = 0, inCall = 0, n = 0;
    for (auto _ : state) {
        Setup::Result r = setup.Resolve(false);
        if (r.address != "10.0.0.7") state.SkipWithError("not delivered from the cache");
        frames += r.frames;
        inCall += r.inCall;
        ++n;
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["in_call"] = benchmark::Counter(inCall, benchmark::Counter::kAvgIterations);
    state.counters["requests"] =
        benchmark::Counter(setup.dns.Hits() + setup.target.Hits(), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_GoodCache)->Unit(benchmark::kMicrosecond);

void BM_EmptyCacheHttpDns(benchmark::State& state) {
    const bool paced = state.range(0) != 0;
    Setup setup(state.range(1) != 0);
    int frames = 0, idle = 0;
    double toAnswer = 0, toDelivery = 0;
    for (auto _ : state) {
        state.PauseTiming();
        ServerDirectory::CleanServerCache(ServerType::Gate);
        state.ResumeTiming();
        Setup::Result r = setup.Resolve(paced);
        if (r.address != setup.target.Address()) state.SkipWithError("not delivered from the HTTP DNS answer");
        frames += r.frames;
        toAnswer += r.toAnswerUs;
        toDelivery += r.toDeliveryUs;
        // Frames between the one that handled the answer (and sent the test) and the one
        // that delivered: a frame is always needed for the test's completion; more are idle.
        idle += static_cast<int>(r.deliveredFrame - setup.answerFrame - 1);
    }
    state.counters["frames"] = benchmark::Counter(frames, benchmark::Counter::kAvgIterations);
    state.counters["dns_requests"] = benchmark::Counter(setup.dns.Hits(), benchmark::Counter::kAvgIterations);
    state.counters["test_requests"] = benchmark::Counter(setup.target.Hits(), benchmark::Counter::kAvgIterations);
    state.counters["to_answer_us"] = benchmark::Counter(toAnswer, benchmark::Counter::kAvgIterations);
    state.counters["answer_to_delivery_us"] = benchmark::Counter(toDelivery, benchmark::Counter::kAvgIterations);
    if (paced) state.counters["idle_frames"] = benchmark::Counter(idle, benchmark::Counter::kAvgIterations);
}
// store:0 keeps the store in memory, to tell the cache write's synchronous save apart.
BENCHMARK(BM_EmptyCacheHttpDns)
    ->ArgNames({"paced", "store"})
    ->Args({0, 1})
    ->Args({0, 0})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmptyCacheHttpDns)
    ->ArgNames({"paced", "store"})
    ->Args({1, 1})
    ->Iterations(30)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
