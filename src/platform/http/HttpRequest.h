#pragma once
// One HTTP exchange. Built and read on the main thread only: set the method, URI, priority,
// limits, form fields, headers, tag and progress callback, then Send. The transfer runs on
// the client's network thread; its progress and its end are applied to this object on the
// main thread when MainThread::RunPending runs, so a frame never sees a half-updated request.
//
// Promises:
// - Once sent, the request reaches exactly one final state (Finished, Error, Aborted,
//   ConnectionTimedOut, TimedOut) and then never changes again.
// - Every OnDone callback runs exactly once, on the main thread, after the final state is set;
//   the progress callback runs only on the main thread and never after OnDone callbacks.
// - After the end, the callbacks are released (on the main thread), so whatever they hold
//   does not live as long as the request.
// - Response() is present exactly when the state is Finished.
#include <any>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/http/BodySink.h"
#include "platform/http/HttpResponse.h"
#include "platform/http/HttpTypes.h"

namespace brimble::http {

class HttpClient;
struct HttpRequestAccess;

class HttpRequest : public std::enable_shared_from_this<HttpRequest> {
public:
    using ProgressCallback = std::function<void(HttpRequest& request, std::int64_t received, std::int64_t total)>;
    using DoneCallback = std::function<void(HttpRequest& request)>;
    using Field = std::pair<std::string, std::string>;

    static std::shared_ptr<HttpRequest> Create(HttpMethod method, std::string uri);

    // --- Building (only while Initial; later calls are ignored) ---
    // Larger values are started first among queued requests; equal ones in sending order.
    void SetPriority(int priority);
    // The total time limit of the whole exchange; zero or negative means none.
    void SetTimeout(std::chrono::milliseconds limit);
    // The limit for making the connection (at most the total limit). Default:
    // HttpClient::DefaultConnectTimeout().
    void SetConnectTimeout(std::chrono::milliseconds limit);
    // A form field. The fields are sent URL-encoded as the body, in the order added, with
    // any method (a GET with fields carries a body).
    void AddField(std::string name, std::string value);
    // A request header, sent in the order added. A "Host" header replaces the one derived
    // from the URI. Names and values may not hold line breaks (the request then ends in Error).
    void AddHeader(std::string name, std::string value);
    void SetTag(std::any tag);
    void SetProgressCallback(ProgressCallback callback);
    // Hands a successful answer's body to `sink` as it arrives instead of keeping it in the
    // response (BodySink.h). Progress is reported as usual.
    void SetBodySink(std::shared_ptr<BodySink> sink);
    // Keeps the request queued until `gate` is open (BodySink.h).
    void SetGate(std::shared_ptr<RequestGate> gate);
    // Which of the client's network threads runs the request (HttpClient::kLanes of them;
    // larger values wrap). Default 0, where every request goes that sets none; spreading the
    // requests of one busy stream of transfers over lanes shares their network work.
    void SetLane(int lane);
    // Runs `callback` once when the request has ended (at once if it already has).
    void OnDone(DoneCallback callback);

    // Hands the request to the client; it becomes Queued. Returns false when the request was
    // already sent. A request that cannot be sent (bad URI, bad header) ends in Error; its
    // end is delivered like any other, on the main thread.
    bool Send();
    // Cancels the request: it ends in Aborted unless it has already ended. Harmless at any time.
    void Abort();

    // --- Reading ---
    HttpMethod Method() const { return m_method; }
    const std::string& Uri() const { return m_uri; }
    int Priority() const { return m_priority; }
    std::chrono::milliseconds Timeout() const { return m_timeout; }
    std::chrono::milliseconds ConnectTimeout() const { return m_connectTimeout; }
    const std::vector<Field>& Fields() const { return m_fields; }
    const std::vector<Field>& Headers() const { return m_headers; }
    const std::any& Tag() const { return m_tag; }
    // The tag as text when it holds text (std::string or const char*); empty otherwise.
    std::string TagText() const;
    bool HasProgressCallback() const { return static_cast<bool>(m_progress); }
    const std::shared_ptr<BodySink>& Sink() const { return m_sink; }
    const std::shared_ptr<RequestGate>& Gate() const { return m_gate; }
    int Lane() const { return m_lane; }

    RequestState State() const {
        // Queued becomes Processing as soon as the network side has a connection for it.
        if (m_state == RequestState::Queued && m_connected && m_connected->load(std::memory_order_relaxed))
            return RequestState::Processing;
        return m_state;
    }
    bool IsDone() const { return IsFinal(m_state); }
    // Present exactly when the state is Finished.
    const HttpResponse* Response() const { return m_response.get(); }
    std::shared_ptr<const HttpResponse> SharedResponse() const { return m_response; }
    // Why the request did not finish (empty when it did).
    const std::string& ErrorText() const { return m_errorText; }
    // From Send to the end's delivery (to now while the request runs; zero before Send).
    std::chrono::milliseconds Elapsed() const;
    // Body bytes received so far and the expected total (-1 when the server did not say).
    std::int64_t Received() const { return m_received; }
    std::int64_t ExpectedLength() const { return m_expected; }

    // The form body the fields encode to ("a=1&b=x+y"), as it goes on the wire.
    static std::string EncodeForm(const std::vector<Field>& fields);

private:
    friend class HttpClient;
    friend struct HttpRequestAccess;  // the client's network side, in HttpClient.cpp
    HttpRequest(HttpMethod method, std::string uri);

    void ApplyProgress(std::int64_t received, std::int64_t total);
    void ApplyEnd(RequestState state, std::shared_ptr<const HttpResponse> response, std::string errorText);

    HttpMethod m_method;
    std::string m_uri;
    int m_priority = 0;
    std::chrono::milliseconds m_timeout{0};
    std::chrono::milliseconds m_connectTimeout;
    std::vector<Field> m_fields;
    std::vector<Field> m_headers;
    std::any m_tag;
    ProgressCallback m_progress;
    std::shared_ptr<BodySink> m_sink;
    std::shared_ptr<RequestGate> m_gate;
    int m_lane = 0;
    std::vector<DoneCallback> m_onDone;

    std::uint64_t m_id = 0;  // the client's number for it once sent
    bool m_sent = false;
    std::shared_ptr<const std::atomic<bool>> m_connected;  // set by the network side
    RequestState m_state = RequestState::Initial;
    std::shared_ptr<const HttpResponse> m_response;
    std::string m_errorText;
    std::chrono::steady_clock::time_point m_sentAt{}, m_endedAt{};
    std::int64_t m_received = 0;
    std::int64_t m_expected = -1;
};

}  // namespace brimble::http
