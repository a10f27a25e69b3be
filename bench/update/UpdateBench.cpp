// Update passes of the resource state machine against nginx on loopback, each beside the
// command-line tools doing the same work in the same run (runs alternate: pass, peer, pass,
// ...; the counters give medians and the ratio pass / peer, below 1 meaning faster):
//   - 10,000 and 2,000 files of 4 KiB, sequential (UpdateConcurrency 1), frames back to back,
//     beside `curl -K` fetching the same URLs one after another on one connection;
//   - the same with UpdateConcurrency 8 beside `curl --parallel --parallel-max 8` and
//     `aria2c -j 8` (skipped, with a note, when aria2c is not installed);
//   - 50 files of 10 MiB beside curl for the same files followed by `md5sum -c` of them,
//     beside curl alone and beside `md5sum -c` alone, with the pass's peak memory; sequential
//     at the frame cap (60 fps, as players run it) and with frames back to back, and 8 at once;
//   - a 200 MiB file whose first half a broken transfer left (the staging bytes and the
//     validator of their answer), resumed, beside the full download of the same file; from
//     nginx at full loopback speed and limited to 100 MiB/s (a link slower than the digest);
//   - the peak memory of a pass of 10 MiB files and of one of 100 MiB files, sequential and 8
//     at once: with the body streamed to disk, it does not depend on the size of a file;
//   - 600 small files at the 60 fps target frame rate: files completed per frame;
//   - the digest comparison of an index of 10,000 files of 4 KiB, all current, beside
//     `md5sum -c` of the same files.
// nginx runs from a private temporary folder (own config, prefix and pid file) on a free
// loopback port and is stopped by its PID. Needs nginx, curl and md5sum on the PATH.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "../LauncherProbe.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Base.h"
#include "framework/Main.h"
#include "framework/ScriptHost.h"
#include "framework/StartUpCommand.h"
#include "framework/ThreadManager.h"
#include "framework/Util.h"
#include "net/HttpManager.h"
#include "platform/engine/Clock.h"
#include "platform/engine/Device.h"
#include "platform/engine/Engine.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"
#include "resources/FileDigest.h"
#include "resources/GameManager.h"
#include "resources/ResourceManager.h"
#include "resources/StagingFile.h"

extern char** environ;

namespace brimble {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// ---------------------------------------------------------------- processes and files

pid_t Spawn(const std::vector<std::string>& argv, const std::string& output = "/dev/null") {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
    return pid;
}

// Runs a tool to its end; its wall time in seconds. Throws when it fails.
double RunTool(const std::vector<std::string>& argv, const std::string& cwd = {}) {
    std::vector<std::string> command = argv;
    if (!cwd.empty()) command = {"sh", "-c", "cd \"$0\" && exec \"$@\"", cwd};
    if (!cwd.empty()) command.insert(command.end(), argv.begin(), argv.end());
    auto start = Clock::now();
    pid_t pid = Spawn(command, "/tmp/brimble-update-bench-tool.log");
    int status = 0;
    waitpid(pid, &status, 0);
    double seconds = Since(start);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed; see /tmp/brimble-update-bench-tool.log");
    return seconds;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string RandomBytes(size_t size, uint64_t seed) {
    std::string out(size, '\0');
    uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i + 8 <= size; i += 8) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::memcpy(&out[i], &x, 8);
    }
    return out;
}

int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

bool Accepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    return ok;
}

// Resident memory: now, and the peak since the last reset, in MiB.
double StatusMiB(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::stod(line.substr(std::strlen(key))) / 1024.0;
    return 0;
}
void ResetPeakMemory() { std::ofstream("/proc/self/clear_refs") << "5"; }
double PeakMemoryMiB() { return StatusMiB("VmHWM:"); }
double ResidentMiB() { return StatusMiB("VmRSS:"); }

// ---------------------------------------------------------------- the server and the sets

// One set of files on the server: "<set>/<name>" with its launch index.
struct FileSet {
    std::string name;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, digest
    std::string curlConfig;                                  // fetches every file into the folder "out" of the run
    std::string md5List;                                     // "digest  path" lines for md5sum -c
    std::string aria2List;                                   // the same downloads as an aria2c input file
};

class Server {
public:
    Server() {
        char pattern[] = "/tmp/brimble-update-bench-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("cannot make a temporary folder");
        root = pattern;
        chmod(root.c_str(), 0755);
        port = FreePort();
        const std::string conf = root + "/nginx.conf";
        std::ofstream(conf) << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
                            << "pid " << root << "/nginx.pid;\nerror_log " << root << "/error.log warn;\n"
                            << "events { worker_connections 64; }\n"
                            << "http {\n  access_log off;\n  sendfile on;\n  tcp_nodelay on;\n"
                            << "  keepalive_requests 1000000;\n  keepalive_timeout 300s;\n"
                            << "  client_body_temp_path " << root << "/body;\n  proxy_temp_path " << root
                            << "/proxy;\n  fastcgi_temp_path " << root << "/fastcgi;\n  uwsgi_temp_path " << root
                            << "/uwsgi;\n  scgi_temp_path " << root << "/scgi;\n"
                            << "  default_type application/octet-stream;\n"
                            << "  server { listen 127.0.0.1:" << port << "; root " << root << "/serve;\n"
                            << "    location /slow/ { alias " << root << "/serve/; limit_rate 100m; }\n  }\n}\n";
        pid = Spawn({"nginx", "-p", root, "-e", root + "/error.log", "-c", conf}, root + "/nginx.out");
        for (int i = 0; i < 500 && !Accepts(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!Accepts(port)) throw std::runtime_error("nginx did not start; see " + root + "/error.log");
    }
    ~Server() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port); }
    // The set, made on first use (nginx serves it from then on).
    const FileSet& Set(const std::string& name) {
        for (auto& s : sets)
            if (s.name == name) return s;
        for (auto& shape : kSets)
            if (shape.name == name) {
                Make(shape.name, shape.count, shape.size);
                return sets.back();
            }
        throw std::runtime_error("no set " + name);
    }
    // A fresh folder under the server's temporary folder.
    std::string Scratch(const std::string& name) const {
        std::string path = root + "/run/" + name;
        std::error_code ec;
        fs::remove_all(path, ec);
        fs::create_directories(path);
        return path;
    }

    std::string root;
    int port = 0;
    pid_t pid = -1;
    std::deque<FileSet> sets;  // references stay valid as sets are added

private:
    struct SetShape {
        std::string name;
        int count;
        size_t size;
    };
    inline static const SetShape kSets[] = {
        {"small", 10000, 4096}, {"large", 50, 10 << 20}, {"huge", 8, 100 << 20},   {"frames", 600, 4096},
        {"cmp", 10000, 4096},   {"small2k", 2000, 4096}, {"resume", 1, 200 << 20},
    };

    void Make(const std::string& name, int count, size_t size) {
        FileSet set;
        set.name = name;
        std::string index, curl, md5, aria2;
        for (int i = 0; i < count; ++i) {
            char file[32];
            std::snprintf(file, sizeof file, "d%02d/f%05d.bin", i % 50, i);
            const std::string bytes = RandomBytes(size, std::hash<std::string>{}(name) + static_cast<uint64_t>(i));
            WriteFile(root + "/serve/" + name + "/" + file, bytes);
            const std::string digest = FileDigest::OfBytes(bytes);
            set.files.emplace_back(file, digest);
            index += std::string(file) + "|" + digest + "|" + std::to_string(size) + "\n";
            curl += "url = \"http://127.0.0.1:" + std::to_string(port) + "/" + name + "/" + file + "?v=1\"\n";
            curl += "output = \"out/" + std::string(file) + "\"\n";
            md5 += digest + "  out/" + std::string(file) + "\n";
            aria2 += "http://127.0.0.1:" + std::to_string(port) + "/" + name + "/" + file +
                     "?v=1\n  out=" + std::string(file) + "\n";
        }
        WriteFile(root + "/serve/" + name + "/" + AppConst::LAUNCH_FILE_NAME, index);
        set.curlConfig = root + "/" + name + ".curl";
        set.md5List = root + "/" + name + ".md5";
        set.aria2List = root + "/" + name + ".aria2";
        WriteFile(set.curlConfig, "silent\nfail\ncreate-dirs\n" + curl);
        WriteFile(set.md5List, md5);
        WriteFile(set.aria2List, aria2);
        sets.push_back(std::move(set));
    }
};

Server& TheServer() {
    static Server server;
    return server;
}

// ---------------------------------------------------------------- one update pass

using bench::LauncherProbe;

// Ends the paced frame loop when the pass is over, counting the frames of the downloads.
class FrameCounter : public engine::Component {
public:
    std::int64_t firstUpdateFrame = -1, lastFrame = -1;

protected:
    void Update() override {
        auto* gm = AppFacade::Instance().GetManager<GameManager>(ManagerName::Game);
        auto* probe = AppFacade::Instance().GetManager<LauncherProbe>(ManagerName::Lua);
        if (gm && firstUpdateFrame < 0 && gm->currentState() == ResourceState::UpdateLaunchFile)
            firstUpdateFrame = engine::Engine::Instance().frameCount;
        if (probe && probe->initOk) {
            lastFrame = engine::Engine::Instance().frameCount;
            engine::Engine::Instance().Quit(0);
        }
    }
};

struct Pass {
    double seconds = 0;
    std::int64_t frames = 0;  // frames from the first download to the end of the pass
    std::size_t listed = 0;
};

// The launch phase against the set, with a data folder that needs no extraction.
// `prepare` fills the data folder before the clock starts.
Pass RunPass(const std::string& set, bool paced, const std::function<void(const std::string&)>& prepare = {},
             int concurrency = 1, const std::string& postfix = {}) {
    Server& server = TheServer();
    server.Set(set);
    GameManager::UpdateConcurrency = concurrency;
    engine::Engine::Reset();
    engine::MainThread::Clear();
    AppFacade::ClearInstance();
    Controller::ClearInstance();
    StartUpCommand::ClearManagerTypes();
    StartUpCommand::SetManagerType<LauncherProbe>(ManagerName::Lua);
    StartUpCommand::SetManagerType<ResourceManager>(ManagerName::Resource);
    StartUpCommand::SetManagerType<ThreadManager>(ManagerName::Thread);  // as the host has it
    StartUpCommand::SetManagerType<HttpManager>(ManagerName::Http);
    StartUpCommand::SetManagerType<GameManager>(ManagerName::Game);
    engine::Paths::SetDataRoot(server.Scratch("data"));
    const std::string data = Util::DataPath();
    fs::create_directories(data + "lua");
    WriteFile(data + AppConst::LAUNCH_FILE_NAME, "");
    WriteFile(data + AppConst::GAME_FILE_NAME, "");
    if (prepare) prepare(data);
    ServerDirectory::ResourceHost = "res.test";
    ServerDirectory::ResourceAddress = server.Address();
    ServerDirectory::ResourcePostfix = postfix.empty() ? set : postfix;
    ServerDirectory::ResourceAddressSource = NetworkAddressSource::DomainProxy;
    ServerDirectory::SvnVersion = 1;

    auto& engine = engine::Engine::Instance();
    auto* counter = engine::GameObject::Create("FrameCounter")->AddComponent<FrameCounter>();
    auto start = Clock::now();
    engine::GameObject::Create(ManagerName::Game)->AddComponent<Main>();
    if (paced) {
        engine.SetClock(std::make_unique<engine::RealClock>());
        engine.uncapped = false;
        engine.Run();
    } else {
        engine.uncapped = true;
        while (!engine.quitRequested()) engine.Step(1.0f / 60);
    }
    Pass pass;
    // The pass ends when the launcher is told to begin: the frames the loop takes to notice it
    // and to stop (two at the frame cap) are the bench's, not the pass's.
    auto* probe = AppFacade::Instance().GetManager<LauncherProbe>(ManagerName::Lua);
    if (!probe || !probe->initOk) throw std::runtime_error("the pass ended without telling the launcher to begin");
    pass.seconds = std::chrono::duration<double>(probe->initOkAt - start).count();
    pass.frames = counter->lastFrame - counter->firstUpdateFrame;
    if (auto* gm = AppFacade::Instance().GetManager<GameManager>(ManagerName::Game))
        pass.listed = gm->fileUpdateList().size();
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    engine::MainThread::Clear();
    GameManager::UpdateConcurrency = 1;
    return pass;
}

void CheckFiles(const FileSet& set, const std::string& folder) {
    for (auto& [path, digest] : set.files)
        if (FileDigest::OfFile(folder + path) != digest) throw std::runtime_error("wrong contents: " + path);
}

// ---------------------------------------------------------------- the benchmarks

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool OnPath(const std::string& tool) { return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0; }

// Figures of one side of a comparison, one per iteration.
struct Side {
    std::string name;
    std::function<double()> run;  // one run, its seconds
    std::vector<double> seconds;
};

// Alternates the pass with its peers each iteration; the iteration's time is the pass's.
// Counters: <peer>_ms (median) and ratio_<peer> = median pass / median peer.
void Compare(benchmark::State& state, const std::function<double()>& pass, std::vector<Side> peers, std::size_t files) {
    std::vector<double> mine;
    for (auto _ : state) {
        const double seconds = pass();
        mine.push_back(seconds);
        state.SetIterationTime(seconds);
        for (Side& peer : peers) peer.seconds.push_back(peer.run());
    }
    const double host = Median(mine);
    state.counters["pass_ms"] = host * 1e3;
    state.counters["us_per_file"] = host * 1e6 / static_cast<double>(files);
    for (Side& peer : peers) {
        const double theirs = Median(peer.seconds);
        state.counters[peer.name + "_ms"] = theirs * 1e3;
        state.counters["ratio_" + peer.name] = theirs > 0 ? host / theirs : 0;
    }
}

double CurlRun(const FileSet& set, std::vector<std::string> extra = {}) {
    std::string dir = TheServer().Scratch("curl");
    std::vector<std::string> argv{"curl"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.insert(argv.end(), {"-K", set.curlConfig});
    return RunTool(argv, dir);
}

double Aria2Run(const FileSet& set, int jobs) {
    std::string dir = TheServer().Scratch("aria2");
    return RunTool({"aria2c", "-q", "-j", std::to_string(jobs), "--allow-overwrite=true", "--auto-file-renaming=false",
                    "--file-allocation=none", "-d", dir + "/out", "-i", set.aria2List},
                   dir);
}

void BM_SmallFilesSequential(benchmark::State& state) {
    const FileSet& set = TheServer().Set("small");
    Pass pass;
    Compare(
        state, [&] { return (pass = RunPass("small", false)).seconds; }, {{"curl", [&] { return CurlRun(set); }, {}}},
        set.files.size());
    CheckFiles(set, TheServer().root + "/run/data/brimble/");
    state.counters["files"] = static_cast<double>(pass.listed);
}

void BM_SmallFiles2000Sequential(benchmark::State& state) {
    const FileSet& set = TheServer().Set("small2k");
    Pass pass;
    Compare(
        state, [&] { return (pass = RunPass("small2k", false)).seconds; }, {{"curl", [&] { return CurlRun(set); }, {}}},
        set.files.size());
    CheckFiles(set, TheServer().root + "/run/data/brimble/");
    state.counters["files"] = static_cast<double>(pass.listed);
}

void BM_SmallFilesConcurrent8(benchmark::State& state) {
    const FileSet& set = TheServer().Set("small");
    std::vector<Side> peers{{"curl_parallel", [&] { return CurlRun(set, {"--parallel", "--parallel-max", "8"}); }, {}}};
    if (OnPath("aria2c"))
        peers.push_back({"aria2c", [&] { return Aria2Run(set, 8); }, {}});
    else
        state.SetLabel("aria2c not installed: no aria2c figure");
    Pass pass;
    Compare(
        state, [&] { return (pass = RunPass("small", false, {}, 8)).seconds; }, std::move(peers), set.files.size());
    CheckFiles(set, TheServer().root + "/run/data/brimble/");
    state.counters["files"] = static_cast<double>(pass.listed);
}

// The peak of resident memory over one pass, and how far it rose above what the process held
// when the pass began.
struct Memory {
    double peak = 0, growth = 0;
};
Pass MeasuredPass(const std::string& set, bool paced, int concurrency, Memory& memory) {
    TheServer().Set(set);  // made before the measure starts
    malloc_trim(0);        // what earlier passes freed goes back, so that the growth is this pass's
    ResetPeakMemory();
    const double start = ResidentMiB();
    Pass pass = RunPass(set, paced, {}, concurrency);
    const double peak = PeakMemoryMiB();
    memory.peak = std::max(memory.peak, peak);
    memory.growth = std::max(memory.growth, peak - start);
    return pass;
}

// `paced`: at the frame cap, as players run it; else frames back to back, which keeps the main
// thread busy beside the network side for the whole pass.
void LargeFiles(benchmark::State& state, int concurrency, bool paced) {
    const FileSet& set = TheServer().Set("large");
    double curlAlone = 0;
    std::vector<double> curlTimes, md5Times;
    Memory memory;
    Pass pass;
    Compare(
        state, [&] { return (pass = MeasuredPass("large", paced, concurrency, memory)).seconds; },
        {{"curl",
          [&] {
              curlAlone = CurlRun(set);
              curlTimes.push_back(curlAlone);
              return curlAlone;
          },
          {}},
         {"curl_md5sum",
          [&] {
              // md5sum checks what the curl run just before fetched.
              const double md5 = RunTool({"md5sum", "-c", "--quiet", set.md5List}, TheServer().root + "/run/curl");
              md5Times.push_back(md5);
              return curlTimes.back() + md5;
          },
          {}}},
        set.files.size());
    CheckFiles(set, TheServer().root + "/run/data/brimble/");
    state.counters["files"] = static_cast<double>(pass.listed);
    state.counters["md5sum_ms"] = Median(md5Times) * 1e3;
    state.counters["ratio_md5sum"] = Median(md5Times) > 0 ? state.counters["pass_ms"] / (Median(md5Times) * 1e3) : 0;
    state.counters["peak_MiB"] = memory.peak;
    state.counters["peak_limit_MiB"] = 2 * 10 + 50;
}

void BM_LargeFilesSequential(benchmark::State& state) { LargeFiles(state, 1, true); }
void BM_LargeFilesSequentialUncapped(benchmark::State& state) { LargeFiles(state, 1, false); }
void BM_LargeFilesConcurrent8(benchmark::State& state) { LargeFiles(state, 8, true); }

// The same kind of pass over files of 10 MiB and of 100 MiB (8 of them, so that 8 at once has
// 8 in flight). Counters per size: peak_<n>MiB (the process's peak), growth_<n>MiB (the rise
// over the pass) and the limit 2 x file + 50 MiB; ratio_growth_100_10 near 1 shows that the
// memory does not follow the file size.
void BM_PeakMemoryAtTwoFileSizes(benchmark::State& state) {
    const int concurrency = static_cast<int>(state.range(0));
    Memory small, big;
    for (auto _ : state) {
        const Pass ten = MeasuredPass("large", true, concurrency, small);
        const Pass hundred = MeasuredPass("huge", true, concurrency, big);
        state.SetIterationTime(ten.seconds + hundred.seconds);
    }
    CheckFiles(TheServer().Set("huge"), TheServer().root + "/run/data/brimble/");
    state.counters["peak_10MiB"] = small.peak;
    state.counters["peak_100MiB"] = big.peak;
    state.counters["growth_10MiB"] = small.growth;
    state.counters["growth_100MiB"] = big.growth;
    state.counters["limit_10MiB"] = 2 * 10 + 50;
    state.counters["limit_100MiB"] = 2 * 100 + 50;
    state.counters["ratio_growth_100_10"] = small.growth > 0 ? big.growth / small.growth : 0;
}

// The validator nginx gives the file at `url` (its ETag).
std::string ValidatorOf(const std::string& url) {
    std::string command = "curl -sI --noproxy '*' '" + url + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run curl");
    std::string head;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) head += buffer;
    pclose(pipe);
    const std::size_t at = head.find("ETag: ");
    if (at == std::string::npos) throw std::runtime_error("no ETag from nginx: " + head);
    return head.substr(at + 6, head.find('\r', at) - at - 6);
}

// A pass over one 200 MiB file whose first half is held (as a broken transfer leaves it),
// beside the full download of the same file, alternating. Arg 1: served at 100 MiB/s.
void BM_ResumeHalfOf200MiB(benchmark::State& state) {
    const FileSet& set = TheServer().Set("resume");
    const std::string postfix = state.range(0) ? "slow/resume" : "resume";
    const auto& [path, digest] = set.files.front();
    const std::int64_t size = 200 << 20;
    const std::string served = TheServer().root + "/serve/resume/" + path;
    const std::string validator = ValidatorOf("http://" + TheServer().Address() + "/" + postfix + "/" + path + "?v=1");
    const StagingFile::Resumable names = StagingFile::ResumableFor(path, digest, size);
    auto holdHalf = [&](const std::string& data) {
        std::ifstream in(served, std::ios::binary);
        std::string half(static_cast<std::size_t>(size / 2), '\0');
        in.read(half.data(), static_cast<std::streamsize>(half.size()));
        WriteFile(data + names.staging, half);
        WriteFile(data + names.note, validator);
    };
    Pass pass;
    Compare(
        state, [&] { return (pass = RunPass("resume", false, holdHalf, 1, postfix)).seconds; },
        {{"full", [&] { return RunPass("resume", false, {}, 1, postfix).seconds; }, {}}}, 1);
    CheckFiles(set, TheServer().root + "/run/data/brimble/");
}

void BM_Pass600FilesAt60Fps(benchmark::State& state) {
    Pass pass;
    for (auto _ : state) {
        pass = RunPass("frames", true);
        state.SetIterationTime(pass.seconds);
    }
    state.counters["frames"] = static_cast<double>(pass.frames);
    state.counters["files_per_frame"] = static_cast<double>(pass.listed) / static_cast<double>(pass.frames);
}

// The data folder holds every file of the index, current.
void CopyCurrentFiles(const std::string& data) {
    const std::string from = TheServer().root + "/serve/cmp/";
    for (auto& [path, digest] : TheServer().Set("cmp").files) {
        fs::create_directories(fs::path(data + path).parent_path());
        fs::copy_file(from + path, data + path);
    }
}

void BM_PassComparing10000CurrentFiles(benchmark::State& state) {
    Pass pass;
    for (auto _ : state) {
        pass = RunPass("cmp", false, CopyCurrentFiles);
        if (pass.listed != 0) throw std::runtime_error("files listed although all are current");
        state.SetIterationTime(pass.seconds);
    }
    state.counters["listed"] = static_cast<double>(pass.listed);
}

void BM_Md5sumCheck10000Files(benchmark::State& state) {
    const FileSet& set = TheServer().Set("cmp");
    std::string dir = TheServer().Scratch("md5");
    CopyCurrentFiles(dir + "/out/");
    for (auto _ : state) state.SetIterationTime(RunTool({"md5sum", "-c", "--quiet", set.md5List}, dir));
}

BENCHMARK(BM_SmallFilesSequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SmallFiles2000Sequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_SmallFilesConcurrent8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LargeFilesSequential)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LargeFilesSequentialUncapped)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_LargeFilesConcurrent8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_PeakMemoryAtTwoFileSizes)->Arg(1)->Arg(8)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PassComparing10000CurrentFiles)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Md5sumCheck10000Files)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ResumeHalfOf200MiB)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Pass600FilesAt60Fps)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
}  // namespace brimble

int main(int argc, char** argv) {
    brimble::engine::Log::SetStderr(false);
    brimble::engine::Device::SetNetworkReachable(true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
