#pragma once
// Streaming bodies and start gates for HttpRequests.
//
// BodySink: takes the body of a successful answer (status 200 to 299) as it arrives, on the
// client's network thread, in place of the response holding it. The request's response then
// has its status and headers and an empty body; any other answer keeps its body in the
// response as usual. The client's MaxResponseBytes limit does not apply to a sink's body.
// Promises of the client to a sink:
// - All calls come from the network thread (or from the thread that shuts the client down),
//   never two at once, and all of them before the request's end reaches the main thread.
// - Begin is called once, before the first Write, when a 2xx answer's body starts (also
//   when it turns out empty). Write hands over each piece in order.
// - End is called exactly once for every request that reached the network side with a sink:
//   complete = true when the whole 2xx body arrived, false otherwise (error, time-out,
//   abort, another status), also when Begin was never called.
// - A false from Begin or Write ends the request in Error with the sink's ErrorText. An
//   exception from any call counts as false (and is never passed on).
// - The pieces go to Offer, which hands them to Write unless the sink overrides it. A sink that
//   cannot take a piece yet answers Later instead of waiting (the network thread serves the
//   other transfers meanwhile): the piece is not taken, the transfer pauses, and the same
//   piece comes again once the sink has called the function that SetResume gave it.
//
// RequestGate: a request with a gate stays queued, without a connection, until the gate is
// opened (by any thread: a sink may open its successor's gate from End, also one whose
// request runs on another lane of the client). Time limits start
// when the transfer starts. Aborting a gated request ends it at once as usual.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace brimble::http {

class BodySink {
public:
    virtual ~BodySink() = default;
    // Called at most once, on the network thread, while the request waits queued and the
    // thread would otherwise wait: setup work done here (creating a file, say) is off the path
    // from one request to the next. It may not be called at all; it is never called after End.
    virtual void Prepare() noexcept {}
    // The answer's header fields, just before Begin (a sink that resumes a body reads its
    // range and validator here).
    virtual void Headers(const std::vector<std::pair<std::string, std::string>>&) {}
    virtual bool Begin(int status, std::int64_t expectedLength) = 0;
    virtual bool Write(const char* data, std::size_t size) = 0;
    enum class Take { Taken, Refused, Later };
    virtual Take Offer(const char* data, std::size_t size) { return Write(data, size) ? Take::Taken : Take::Refused; }
    // Called before Begin with the function that lets a transfer paused by Later go on. It may
    // be called from any thread, also more than once or after the transfer's end (then it
    // does nothing).
    virtual void SetResume(std::function<void()>) {}
    virtual void End(bool complete) = 0;
    // Why Begin or Write refused; read after one of them returned false.
    virtual std::string ErrorText() const { return "the body could not be stored"; }
};

class RequestGate {
public:
    // Lets the waiting request start; later calls do nothing. Safe from any thread.
    void Open();
    bool IsOpen() const { return m_open.load(); }

private:
    friend class HttpClient;
    std::atomic<bool> m_open{false};
    std::atomic<int> m_lane{-1};  // the lane of the request it holds, once sent (-1: none yet)
};

}  // namespace brimble::http
