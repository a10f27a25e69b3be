// Sequential downloads through HttpManager with frames run back to back, the way the resource
// update fetches files: each download starts in the completion callback of the one before.
//
//   bench_http <url-list> [host]
//
// Reads one URL per line, downloads them all in order with the progress form of SendDownload
// ("Host" header, tag, progress callback), checks that every one finished with status 200,
// and prints one line of figures:
//   files=<n> bytes=<total body bytes> wall_s=<seconds> cpu_s=<user+system seconds, whole
//   process> main_cpu_s=<the main thread's share: frames run back to back keep it busy>
//   maxrss_kb=<peak resident set> frames=<frames run> progress=<progress calls> failed=<n>
#include <sys/resource.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "net/HttpManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"

using namespace brimble;

namespace {

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ThreadCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

long PeakRssKb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <url-list> [host]\n", argv[0]);
        return 2;
    }
    std::vector<std::string> urls;
    {
        std::ifstream in(argv[1]);
        for (std::string line; std::getline(in, line);) {
            if (!line.empty()) urls.push_back(line);
        }
    }
    const std::string host = argc > 2 ? argv[2] : "bench.test";
    if (urls.empty()) {
        std::fprintf(stderr, "no URLs in %s\n", argv[1]);
        return 2;
    }
    engine::Log::SetStderr(true);

    auto& engine = engine::Engine::Instance();
    auto* object = engine::GameObject::Create("GameManager");
    auto* manager = object->AddComponent<HttpManager>();

    size_t next = 0, done = 0, failed = 0;
    long long bytes = 0;
    long long progressCalls = 0;
    HttpManager::DownloadCallback onDone;
    auto startNext = [&] {
        const size_t i = next++;
        manager->SendDownload(urls[i], host, 0, "file" + std::to_string(i), onDone,
                              [&](http::HttpRequest&, std::int64_t, std::int64_t) { ++progressCalls; });
    };
    onDone = [&](const std::string&, http::HttpRequest& request) {
        ++done;
        const auto* response = request.Response();
        if (!response || response->StatusCode() != 200) {
            if (failed++ < 5) {
                std::fprintf(stderr, "failed: %s state %s %s\n", request.Uri().c_str(),
                             http::RequestStateName(request.State()), request.ErrorText().c_str());
            }
        } else {
            bytes += static_cast<long long>(response->Bytes().size());
        }
        if (next < urls.size()) startNext();
    };

    const double cpu0 = CpuSeconds();
    const double mainCpu0 = ThreadCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    startNext();
    long long frames = 0;
    while (done < urls.size()) {
        engine.Step(0.001f);
        ++frames;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds() - cpu0;
    const double mainCpu = ThreadCpuSeconds() - mainCpu0;
    std::printf(
        "files=%zu bytes=%lld wall_s=%.6f cpu_s=%.6f main_cpu_s=%.6f maxrss_kb=%ld frames=%lld progress=%lld "
        "failed=%zu\n",
        urls.size(), bytes, wall, cpu, mainCpu, PeakRssKb(), frames, progressCalls, failed);
    http::HttpClient::Shutdown();
    engine::Engine::Reset();
    return failed == 0 ? 0 : 1;
}
