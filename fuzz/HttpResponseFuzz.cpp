// HTTP answers as the client sees them: a loopback server answers one request with the input
// as raw bytes (status line, headers, body, anything) and closes. Every request must end in
// exactly one final state, with a response exactly when it finished.
#include <chrono>
#include <mutex>
#include <string>

#include "FuzzInput.h"
#include "LocalServers.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"

using namespace brimble;

namespace {

std::mutex g_mutex;
std::string g_answer;

testing::RawServer& Server() {
    static testing::RawServer* server = new testing::RawServer([](int fd) {
        testing::RawRequest request;
        if (!testing::ReadRawRequest(fd, request)) return;
        std::string answer;
        {
            std::lock_guard lock(g_mutex);
            answer = g_answer;
        }
        testing::WriteAll(fd, answer);
    });
    return *server;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        engine::Log::SetStderr(false);
        http::HttpClient::SetMaxResponseBytes(64 * 1024);
        std::atexit([] { http::HttpClient::Shutdown(); });
        return true;
    }();
    (void)ready;
    {
        std::lock_guard lock(g_mutex);
        g_answer.assign(reinterpret_cast<const char*>(data), size);
    }
    auto request =
        http::HttpRequest::Create(http::HttpMethod::Get, "http://127.0.0.1:" + std::to_string(Server().Port()) + "/fuzz");
    request->SetTimeout(std::chrono::seconds(3));
    int done = 0;
    request->OnDone([&done](http::HttpRequest&) { ++done; });
    request->Send();
    testing::PumpUntil([&] { return request->IsDone(); }, std::chrono::seconds(10));
    for (int i = 0; i < 3; ++i) engine::MainThread::RunPending();
    if (!request->IsDone() || done != 1) fuzz::Fail("a request did not end exactly once");
    const bool finished = request->State() == http::RequestState::Finished;
    if (finished != (request->Response() != nullptr)) fuzz::Fail("a response without a finished request");
    if (auto* response = request->Response()) {
        (void)response->DataAsText();
        (void)response->GetHeader("Content-Type");
    }
    return 0;
}
