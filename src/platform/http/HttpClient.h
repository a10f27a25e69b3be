#pragma once
// The HTTP client: runs HttpRequests on a network thread (one per lane, kLanes) over a transfer
// engine that keeps connections alive and reuses them for later requests to the same server.
//
// Promises:
// - Every request handed to it ends in exactly one final state, delivered on the main
//   thread through MainThread::Post (so at the start of a frame), never on the network thread.
// - The state says what happened: ConnectionTimedOut when no connection was made within the
//   connect limit, TimedOut when the total limit ran out after connecting, Error for refused
//   connections, resets, protocol errors, bodies over MaxResponseBytes and bodies past the
//   MemoryBudget, Aborted for
//   cancelled requests, Finished for any answer with a status line.
// - Settings are read on the main thread when a request is sent and apply to every request
//   sent afterwards. A cleared proxy means a direct connection: the environment's
//   http_proxy, no_proxy and the like are never consulted.
// - Only http and https are spoken; redirects are not followed (a 3xx is an answer).
// - A request with a body sink hands a successful answer's body to it on the network thread
//   instead of holding it; a request with a start gate stays queued until the gate opens
//   (BodySink.h).
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace brimble::http {

class HttpRequest;

class HttpClient {
public:
    // Routes every later request through the HTTP proxy at `uri` ("host:port" or
    // "http://host:port"). An empty text is the same as ClearGlobalProxy.
    static void SetGlobalProxy(const std::string& uri);
    static void ClearGlobalProxy();
    // The proxy in effect; empty when requests connect directly.
    static const std::string& GlobalProxy();

    // The largest response body a request may hold in memory; a larger one ends the request
    // in Error without reading further. Default 256 MiB.
    static void SetMaxResponseBytes(std::int64_t bytes);
    static std::int64_t MaxResponseBytes();
    static constexpr std::int64_t kDefaultMaxResponseBytes = 256ll << 20;
    // The most bytes all answers together may hold in memory at once: the bodies arriving
    // (an announced length counts whole from the start) and those held by responses still
    // alive. A body that would take more ends its request in Error without reading further;
    // the others are not disturbed. Bodies handed to a sink do not count. Default 512 MiB.
    static void SetMemoryBudget(std::int64_t bytes);
    static std::int64_t MemoryBudget();
    static constexpr std::int64_t kDefaultMemoryBudget = 512ll << 20;
    // What the answers hold now, of that budget.
    static std::int64_t HeldAnswerBytes();

    // The connect limit of requests that set none (capped by each request's total limit).
    // Default 20 s.
    static void SetDefaultConnectTimeout(std::chrono::milliseconds limit);
    static std::chrono::milliseconds DefaultConnectTimeout();

    // How many transfers run at once, over all lanes together; further requests wait, Queued,
    // by priority (within their lane). Default 8.
    static void SetMaxActiveTransfers(int count);
    static int MaxActiveTransfers();

    // True for an absolute http or https URI with a host that the client can send to.
    static bool IsValidUri(const std::string& uri);

    // Aborts every request in flight (each ends in Aborted, delivered by the next
    // RunPending), closes all connections and stops the network thread. The next Send
    // starts afresh. For program exit and tests.
    static void Shutdown();
    // Requests handed to the network threads that have not ended yet.
    static int InFlight();

    // Network threads (lanes), each with its own transfer engine and connections; a request
    // runs on the lane it names (HttpRequest::SetLane), lane 0 unless it names one. A lane's
    // thread starts with its first request.
    static constexpr int kLanes = 2;

private:
    friend class HttpRequest;
    static void Submit(const std::shared_ptr<HttpRequest>& request);
    static void Cancel(const HttpRequest& request);
};

}  // namespace brimble::http
