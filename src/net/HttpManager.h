#pragma once
// The request manager: the scripts' way to send HTTP requests and the resource work's way to
// download files, and the holder of the five time-outs every request of the host uses.
//
// Promises:
// - Each call builds exactly one request, sends it, and waits in its own routine on this
//   manager until the request has ended; then it hands the request, whatever the outcome
//   (finished with any status, error, aborted, connection timed out, timed out), to the
//   callback exactly once. It never retries, never reads status codes, never writes bodies.
// - A time-out setting is read when the request is built; changing it later affects only
//   requests built afterwards.
// - A URI that is not an absolute http(s) URI, or a method code outside 0 to 7, ends the
//   routine before anything is sent: it is logged and no callback is made.
// - When the manager's object is destroyed or deactivated while a routine waits, the routine
//   ends silently: no callback, no further progress calls, and its request is aborted.
// - Everything runs on the main thread; callbacks and progress come at frame time.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "framework/Base.h"
#include "platform/engine/Routine.h"
#include "platform/http/HttpRequest.h"

namespace brimble {

class HttpManager : public Manager {
public:
    // Time-outs in whole seconds, each the total time limit of the requests it is used for.
    static inline std::int32_t GateTimeout = 10;         // the launch screen's gate query
    static inline std::int32_t FetchAddressTimeout = 3;  // the resolver's HTTP DNS query
    static inline std::int32_t TestAddressTimeout = 10;  // each address test of the resolver
    static inline std::int32_t RequestTimeout = 60;      // every SendRequest
    static inline std::int32_t DownloadTimeout = 180;    // every SendDownload

    // Form fields or headers; they are added in the map's order.
    using StringMap = std::map<std::string, std::string>;
    // Script requests: called with the caller's `proto`, unchanged, and the request.
    using RequestCallback = std::function<void(const std::string& proto, http::HttpRequest& request)>;
    // Downloads: called with the destination file name and the request.
    using DownloadCallback = std::function<void(const std::string& dstFileName, http::HttpRequest& request)>;
    // Called while the body arrives: the request, bytes so far, expected length (-1 unknown).
    using ProgressCallback = http::HttpRequest::ProgressCallback;

    // Starts the StartRequest routine on this manager.
    void SendRequest(std::string proto, std::string uri, std::uint8_t method, std::optional<StringMap> fields,
                     std::optional<StringMap> headers, RequestCallback func, std::int32_t priority);
    // A request for `uri` with `method`, `priority` and RequestTimeout; the fields become the
    // form body and the headers request headers; then `func(proto, request)` if given.
    engine::Routine StartRequest(std::string proto, std::string uri, std::uint8_t method, std::optional<StringMap> fields,
                                 std::optional<StringMap> headers, RequestCallback func, std::int32_t priority);

    // Starts the first StartDownLoad routine on this manager.
    void SendDownload(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                      DownloadCallback callback);
    // Starts the second StartDownLoad routine on this manager.
    void SendDownload(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                      DownloadCallback callback, ProgressCallback progress);
    // A request for `uri` with `method` and DownloadTimeout, and nothing else: `host` is not
    // used. Then `callback(dstFileName, request)` if given.
    engine::Routine StartDownLoad(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                                  DownloadCallback callback);
    // Called with a download's request after it is built and before it is sent (to give it a
    // body sink or a start gate, for instance).
    using RequestSetup = std::function<void(http::HttpRequest& request)>;
    // The same with the "Host" header set to `host` (unless it is empty), `dstFileName` as the
    // request's tag, `progress` as its progress callback, and `setup` run before the send.
    engine::Routine StartDownLoad(std::string uri, std::string host, std::uint8_t method, std::string dstFileName,
                                  DownloadCallback callback, ProgressCallback progress, RequestSetup setup = {});
    // C++ callers name the method; the byte forms are the scripts' (any byte, refused when
    // it is not a method).
    engine::Routine StartDownLoad(std::string uri, std::string host, http::HttpMethod method, std::string dstFileName,
                                  DownloadCallback callback) {
        return StartDownLoad(std::move(uri), std::move(host), static_cast<std::uint8_t>(method), std::move(dstFileName),
                             std::move(callback));
    }
    engine::Routine StartDownLoad(std::string uri, std::string host, http::HttpMethod method, std::string dstFileName,
                                  DownloadCallback callback, ProgressCallback progress, RequestSetup setup = {}) {
        return StartDownLoad(std::move(uri), std::move(host), static_cast<std::uint8_t>(method), std::move(dstFileName),
                             std::move(callback), std::move(progress), std::move(setup));
    }

    // Registers the five time-outs under "HttpManager" with the settings file, and the
    // memory the HTTP client may give answers: "MaxAnswerMiB" (one answer, default 256) and
    // "AnswerMemoryMiB" (all answers held at once, default 512).
    static void RegisterSettings();
};

}  // namespace brimble
