#pragma once
// What the game manager's tests (and the child process of the kill test) share: a stand-in
// script host that records what it is asked, a receiver of the bus messages, a resource
// server on loopback that serves files from memory and records every request, and the
// manager host started the way the program starts it.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "HttplibServer.h"
#include "StepUntil.h"
#include "framework/Base.h"
#include "framework/Main.h"
#include "framework/Message.h"
#include "framework/NetworkManager.h"
#include "framework/NotiConst.h"
#include "framework/ScriptHost.h"
#include "framework/StartUpCommand.h"
#include "framework/ThreadManager.h"
#include "net/HttpManager.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "resources/FileDigest.h"
#include "resources/GameManager.h"
#include "resources/ResourceManager.h"

namespace brimble::testing {

// The script host stand-in. Calls other than the per-frame ones are recorded in order as
// "StartMain", "DoFile <module>", "<Module>.<Function>", "Close".
class StubScriptHost : public Manager, public IScriptHost {
public:
    std::vector<std::string> calls;
    std::vector<ScriptArgs> callArgs;  // the arguments of each recorded call
    int launcherUpdates = 0;
    int gameUpdates = 0;
    ScriptArgs lastUpdateArgs;
    // Runs after a call is recorded (a test plays the launcher script with it).
    std::function<void(const std::string& call, const ScriptArgs& args)> onCall;
    // The same for every instance, also one being created (set before the manager host starts).
    static inline std::function<void(const std::string& call)> onAnyCall;

    void StartMain() override { Record("StartMain", {}); }
    void DoFile(const std::string& modulePath) override { Record("DoFile " + modulePath, {}); }
    void CallFunction(const std::string& module, const std::string& function, const ScriptArgs& args) override {
        const std::string name = module + "." + function;
        if (name == "Launcher.Update" || name == "Game.Update") {
            ++(name == "Game.Update" ? gameUpdates : launcherUpdates);
            lastUpdateArgs = args;
            return;
        }
        Record(name, args);
    }
    void Close() override {
        ++closes;
        Record("Close", {});
    }
    static inline int closes = 0;  // across instances: the host is gone once it is destroyed

    int Count(const std::string& call) const {
        int n = 0;
        for (auto& c : calls) n += c == call;
        return n;
    }

private:
    void Record(const std::string& call, const ScriptArgs& args) {
        calls.push_back(call);
        callArgs.push_back(args);
        if (onAnyCall) onAnyCall(call);
        if (onCall) onCall(call, args);
    }
};

// Receives the four messages the game manager sends.
class MessageLog : public View {
public:
    struct Entry {
        std::string name;
        std::string body;
        std::function<void()> confirm;
    };
    std::vector<Entry> entries;

    void OnMessage(IMessage& message) override {
        Entry e{message.Name(), BodyAsText(message), {}};
        if (auto* cb = dynamic_cast<ICallback*>(&message)) e.confirm = cb->Callback();
        entries.push_back(std::move(e));
    }
    int Count(const std::string& name) const {
        int n = 0;
        for (auto& e : entries) n += e.name == name;
        return n;
    }
    const Entry* Last(const std::string& name) const {
        for (auto it = entries.rbegin(); it != entries.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }

protected:
    void Awake() override { RegisterMessage(this, Names()); }
    void OnDestroy() override { RemoveMessage(this, Names()); }

private:
    static std::vector<std::string> Names() {
        return {NotiConst::RESOURCE_LOADING, NotiConst::ERROR_MESSAGE, NotiConst::IO_ERROR_MESSAGE,
                NotiConst::RESOURCE_INITED};
    }
};

// Serves files from memory on 127.0.0.1. Every request is recorded (path without the query,
// the "v" parameter and the "Host" header). A path can be made to answer with a status code,
// or with other bytes than the ones put.
class ResourceServer {
public:
    struct Request {
        std::string path;
        std::string version;
        std::string host;
    };

    ResourceServer() {
        _http.Server().Get(R"(/(.*))", [this](const httplib::Request& req, httplib::Response& res) {
            struct InFlight {
                ResourceServer* s;
                explicit InFlight(ResourceServer* server) : s(server) {
                    int now = ++s->_inFlight;
                    int seen = s->_maxInFlight.load();
                    while (now > seen && !s->_maxInFlight.compare_exchange_weak(seen, now)) {}
                }
                ~InFlight() { --s->_inFlight; }
            } inFlight(this);
            if (int delay = _delayMs.load()) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
            std::string path = req.matches[1];
            std::function<void(const std::string&)> hook;
            {
                std::lock_guard lock(_mutex);
                _requests.push_back({path, req.get_param_value("v"), req.get_header_value("Host")});
                hook = _onRequest;
                if (auto s = _status.find(path); s != _status.end()) {
                    res.status = s->second;
                    res.set_content("no", "text/plain");
                } else if (auto f = _files.find(path); f != _files.end()) {
                    res.set_content(f->second, "application/octet-stream");
                } else {
                    res.status = 404;
                    res.set_content("not found", "text/plain");
                }
            }
            if (hook) hook(path);
        });
        _http.Start();
    }

    void Put(const std::string& path, std::string bytes) {
        std::lock_guard lock(_mutex);
        _files[path] = std::move(bytes);
    }
    void Status(const std::string& path, int status) {
        std::lock_guard lock(_mutex);
        _status[path] = status;
    }
    void ClearStatus(const std::string& path) {
        std::lock_guard lock(_mutex);
        _status.erase(path);
    }
    // Each answer waits this long first, so that requests sent at once would overlap.
    void Delay(int milliseconds) { _delayMs = milliseconds; }
    // The most requests that were being answered at the same time.
    int MaxInFlight() const { return _maxInFlight.load(); }
    // Forgets the files, answers and requests.
    void Reset() {
        std::lock_guard lock(_mutex);
        _files.clear();
        _status.clear();
        _requests.clear();
        _onRequest = nullptr;
        _delayMs = 0;
        _maxInFlight = 0;
    }
    // Runs on the server's thread after each answer is prepared.
    void OnRequest(std::function<void(const std::string& path)> hook) {
        std::lock_guard lock(_mutex);
        _onRequest = std::move(hook);
    }
    std::vector<Request> Requests() {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    std::vector<std::string> Paths() {
        std::vector<std::string> out;
        for (auto& r : Requests()) out.push_back(r.path);
        return out;
    }
    int Count(const std::string& path) {
        int n = 0;
        for (auto& r : Requests()) n += r.path == path;
        return n;
    }
    int Port() const { return _http.Port(); }
    std::string Address() const { return "127.0.0.1:" + std::to_string(_http.Port()); }

private:
    std::mutex _mutex;
    std::map<std::string, std::string> _files;
    std::map<std::string, int> _status;
    std::vector<Request> _requests;
    std::function<void(const std::string&)> _onRequest;
    std::atomic<int> _delayMs{0};
    std::atomic<int> _inFlight{0};
    std::atomic<int> _maxInFlight{0};
    // Last, so that it is destroyed first: its stop waits for the answers being prepared,
    // which record into the members above (an answer still in its delay when a test ends).
    HttplibServer _http;
};

// An index listing the files with their real digests and sizes.
inline std::string IndexOf(const std::vector<std::pair<std::string, std::string>>& files) {
    std::string text;
    for (auto& [path, bytes] : files)
        text += path + "|" + FileDigest::OfBytes(bytes) + "|" + std::to_string(bytes.size()) + "\n";
    return text;
}

// The managers the game manager works with; the rest are plain managers.
inline void RegisterManagerTypes() {
    StartUpCommand::ClearManagerTypes();
    StartUpCommand::SetManagerType<StubScriptHost>(ManagerName::Lua);
    StartUpCommand::SetManagerType<NetworkManager>(ManagerName::Network);
    StartUpCommand::SetManagerType<ResourceManager>(ManagerName::Resource);
    StartUpCommand::SetManagerType<ThreadManager>(ManagerName::Thread);
    StartUpCommand::SetManagerType<HttpManager>(ManagerName::Http);
    StartUpCommand::SetManagerType<GameManager>(ManagerName::Game);
}

// The manager host with its entry component, as the launch screen activates it; the
// managers are created when Main starts, in the first frame stepped.
inline engine::GameObject* CreateManagerHost() {
    engine::GameObject* host = engine::GameObject::Create(ManagerName::Game);
    host->AddComponent<Main>();
    return host;
}

// Steps frames of 1/60 s until `done` holds, waking as soon as a loopback answer arrives.
// `bound` only keeps a broken test from hanging.
inline bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = std::chrono::seconds(30)) {
    return brimble::testing::StepUntil(done, bound, 1.0f / 60, std::chrono::microseconds(100));
}

inline GameManager* FindGameManager() { return AppFacade::Instance().GetManager<GameManager>(ManagerName::Game); }
inline StubScriptHost* FindScriptHost() { return AppFacade::Instance().GetManager<StubScriptHost>(ManagerName::Lua); }

}  // namespace brimble::testing
