// The soak: a small game whose scripts, every frame, send HTTP requests to a loopback
// server, load and unload a bundle, create and destroy a panel and add and remove timers;
// every RESTART operations the game is ended and started again (a new script state). After
// every 1000 operations it prints one line: live function references, registry entries and
// Lua memory of the current state, open file descriptors and resident memory of the process.
// Flat figures mean nothing leaks.
//   reliability_soak [OPERATIONS=20000] [RESTART=5000]
// SOAK_ONLY=requests|bundles|panels|timers runs one kind of operation; SOAK_LOG=1 shows the log.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "ReliabilitySupport.h"
#include "app/HostSetup.h"
#include "config/ConfigDefaults.h"
#include "framework/LuaManager.h"
#include "framework/Util.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/http/HttpClient.h"
#include "platform/script/LuaState.h"

using namespace brimble;

namespace {

// The soak game's launcher: one round of every kind of operation per frame.
const char* kLauncher = R"LUA(
Launcher = {}
SoakOps = 0
SoakKinds = SoakKinds or { requests = 0, bundles = 0, panels = 0, timers = 0 }
local function Count(kind) SoakOps = SoakOps + 1; SoakKinds[kind] = SoakKinds[kind] + 1 end
local pending, panel, creating, timer = 0, nil, false, nil
function Launcher.OnInitOK() end
function Launcher.Update()
  local facade = AppFacade.Instance
  local http = facade:GetManager("HttpManager")
  local resources = facade:GetManager("ResourceManager")
  local panels = facade:GetManager("PanelManager")
  local timers = facade:GetManager("TimeManager")
  local function On(kind) return SoakOnly == nil or SoakOnly == kind end
  while On("requests") and SoakUrl and pending < 4 do
    pending = pending + 1
    http:SendRequest("soak", SoakUrl, HttpMethod.Get, nil, { Host = "soak.test" }, function(proto, request)
      pending = pending - 1
      assert(request.Response and request.Response.DataAsText == "soak answer", "unexpected answer")
      Count("requests")
    end)
  end
  if On("bundles") then
    resources:LoadBundle("soakfx")
    resources:UnloadBundle("soakfx", true)
    Count("bundles")
  end
  if not On("panels") then
  elseif panel then
    GameObject.Destroy(panel)
    panel = nil
    Count("panels")
  elseif not creating then
    creating = true
    panels:CreatePanel("Notice", true, false, true, function(controller, created)
      panel, creating = created, false
      Count("panels")
    end)
  end
  if On("timers") then
    if timer then timers:RemoveTimer(timer) end
    timer = timers:AddTimer(0.5, function() end, false)
    Count("timers")
  end
end
function SoakSummary()
  return string.format("requests %d, bundle loads %d, panels %d, timers %d",
    SoakKinds.requests, SoakKinds.bundles, SoakKinds.panels, SoakKinds.timers)
end
function SoakRegistry()
  local n = 0
  for _ in pairs(debug.getregistry()) do n = n + 1 end
  return n
end
)LUA";

int OpenFds() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d)) ++n;
        ::closedir(d);
    }
    return n - 3;  // ".", ".." and the folder's own descriptor
}

long RssKiB() {
    long pages = 0, resident = 0;
    std::ifstream("/proc/self/statm") >> pages >> resident;
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
    const long operations = argc > 1 ? std::atol(argv[1]) : 20000;
    const long restartEvery = argc > 2 ? std::atol(argv[2]) : 5000;
    if (operations <= 0 || restartEvery <= 0) {
        std::fprintf(stderr, "usage: reliability_soak [OPERATIONS] [RESTART]\n");
        return 2;
    }
    testing::TempDir dir;
    const std::string root = dir.Path() + "/root";
    engine::Log::SetStderr(std::getenv("SOAK_LOG") != nullptr);  // the host's log lines, when asked for
    engine::Paths::SetDataRoot(root);
    engine::Paths::SetContentRoot(dir.Path() + "/content");
    const std::string data = Util::DataPath();
    // A data folder that counts as set up: nothing to extract, updating off.
    reliability::WriteAll(data + AppConst::LAUNCH_FILE_NAME, "");
    reliability::WriteAll(data + AppConst::GAME_FILE_NAME, "");
    reliability::WriteAll(data + "lua/Main.lua", "function Main() end\n");
    reliability::WriteAll(data + "lua/Launcher/Launcher.lua", kLauncher);
    const std::string notice = std::string(BRIMBLE_SOURCE_DIR) + "/sample/game/files/notice.bnd";
    engine::WriteBundle(notice, data + "notice.bnd");
    engine::WriteBundle(notice, data + "soakfx.bnd");
    reliability::FileServer server;
    server.PutRaw("api", "soak answer");

    RegisterHostTypes();
    LuaManager::SetDecipher([](const std::string& bytes, const std::string&) { return bytes; });
    std::printf("%10s %9s %10s %10s %6s %9s\n", "operations", "live refs", "registry", "lua KiB", "fds", "rss KiB");
    long done = 0, base = 0, nextReport = 1000;
    int restarts = 0;
    struct Figures {
        long ops = 0;
        std::size_t refs = 0;
        int registry = 0, fds = 0;
        long rss = 0;
    } first, last;
    std::string kinds;
    while (done < operations) {
        // A start of the game.
        engine::Engine::Reset();
        AppFacade::ClearInstance();
        Controller::ClearInstance();
        RestoreConfigDefaults();
        AppConst::UpdateMode = false;
        engine::Device::SetNetworkReachable(true);
        engine::GameObject::Create(ManagerName::Game)->AddComponent<Main>();
        auto& engine = engine::Engine::Instance();
        engine.StepFrames(1, 1.0f / 60);
        auto* lua = AppFacade::Instance().GetManager<LuaManager>(ManagerName::Lua);
        const long until = std::min(operations, done + restartEvery);
        bool urlSet = false;
        auto lastProgress = std::chrono::steady_clock::now();
        while (done < until) {
            engine.StepFrames(1, 1.0f / 60);
            engine::MainThread::WaitForPosted(std::chrono::microseconds(100));  // loopback answers arrive
            if (!lua->lua()) continue;
            if (!urlSet && lua->lua()->IsOpen()) {
                lua->lua()->SetGlobal("SoakUrl", "http://" + server.Address() + "/api");
                // SOAK_ONLY=requests|bundles|panels|timers: one kind of operation, to find a leak.
                if (const char* only = std::getenv("SOAK_ONLY")) lua->lua()->SetGlobal("SoakOnly", std::string(only));
                urlSet = true;
            }
            const long now = base + lua->lua()->GetGlobal<long>("SoakOps");
            if (now != done) lastProgress = std::chrono::steady_clock::now();
            done = now;
            if (done >= nextReport) {
                lua->lua()->CollectGarbage();
                last = {done, lua->lua()->LiveFunctionRefs(), lua->lua()->Call<int>("SoakRegistry"), OpenFds(), RssKiB()};
                if (first.ops == 0 && restarts > 0) first = last;  // after the first start, the figures have settled
                std::printf("%10ld %9zu %10d %10.0f %6d %9ld\n", done, last.refs, last.registry, lua->lua()->MemoryKB(),
                            last.fds, last.rss);
                std::fflush(stdout);
                nextReport += 1000;
            }
            if (std::chrono::steady_clock::now() - lastProgress > std::chrono::seconds(30)) {
                std::fprintf(stderr, "the soak game stopped making progress\n");
                return 1;
            }
        }
        if (lua->lua()) kinds = lua->lua()->Call<std::string>("SoakSummary");
        base = done;
        ++restarts;
    }
    engine::Engine::Reset();
    http::HttpClient::Shutdown();
    engine::MainThread::Clear();
    std::printf("%ld operations, %d starts of the game; in the last start: %s\n", done, restarts, kinds.c_str());
    if (first.ops && last.ops > first.ops) {
        const double per1000 = 1000.0 / static_cast<double>(last.ops - first.ops);
        std::printf(
            "from %ld to %ld operations: live refs %zu -> %zu, registry %d -> %d, fds %d -> %d, "
            "rss %+.1f KiB per 1000 operations\n",
            first.ops, last.ops, first.refs, last.refs, first.registry, last.registry, first.fds, last.fds,
            static_cast<double>(last.rss - first.rss) * per1000);
    }
    return 0;
}
