// The scripts' face of the request manager: a script sends requests to a local server and
// reads the answers; the Lua-side cases live in lua/HttpManagerTest.lua.
#include <gtest/gtest.h>

#include "HttplibServer.h"
#include "StepUntil.h"
#include "net/HttpManager.h"
#include "net/HttpManagerLua.h"
#include "platform/engine/Engine.h"
#include "platform/engine/GameObject.h"
#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"
#include "platform/script/LuaState.h"

using namespace brimble;
using engine::Engine;

namespace {

// Runs a Lua script against a local HTTP server on a freshly reset engine. The C++ side only steps
// frames and polls the script; the script does the checking.
class HttpManagerLuaTest : public ::testing::Test {
protected:
    void SetUp() override {
        Engine::Reset();
        engine::MainThread::Clear();
    }
    void TearDown() override {
        // The client stops first; work already posted to the main thread then runs while the
        // engine's objects still exist, and only after that is the engine reset.
        http::HttpClient::Shutdown();
        engine::MainThread::RunPending();
        Engine::Reset();
        // The setting is static, so a value changed during a test would carry over into later
        // ones.
        HttpManager::RequestTimeout = 60;
    }
};

TEST_F(HttpManagerLuaTest, ScriptSendsRequestsAndReadsTheAnswers) {
    brimble::testing::HttplibServer http;
    http.Server().Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content(req.method + "|" + req.body + "|" + req.get_header_value("X-Test"), "text/plain");
    });
    http.Server().Get("/echo", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    http.Server().Get("/file", [](const httplib::Request& req, httplib::Response& res) {
        // 100001 bytes starting with 0xFF, a byte that never occurs in valid UTF-8, so the body
        // must be handled as raw bytes.
        std::string body(100001, 'q');
        body[0] = '\xFF';
        res.set_header("X-Host", req.get_header_value("Host"));
        res.set_content(body, "application/octet-stream");
    });
    http.Start();

    auto* host = engine::GameObject::Create("GameManager");
    auto* manager = host->AddComponent<HttpManager>();
    script::LuaState lua(script::LuaState::Options{
        {BRIMBLE_SOURCE_DIR "/tests/net/lua", BRIMBLE_SOURCE_DIR "/tests/platform/script/lua"}, {}, {}, false});
    BindHttpManager(lua);
    try {
        lua.DoFile("HttpManagerTest");
        lua.Call("Start", manager, http.Url(""));
        brimble::testing::StepUntilWith([] { Engine::Instance().Step(0.016f); }, [&] { return lua.Call<bool>("Done"); },
                                        std::chrono::seconds(20), std::chrono::microseconds(200));
        // Extra frames after Done, so that a callback arriving late or twice is seen by Check.
        for (int i = 0; i < 5; ++i) Engine::Instance().Step(0.016f);
        lua.Call("Check");
    } catch (const std::exception& e) {
        FAIL() << e.what();
    }
}

}  // namespace
