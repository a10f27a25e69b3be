#include "net/HttpManagerLua.h"

#include <chrono>
#include <optional>

#include "framework/LuaBridge.h"
#include "net/HttpManager.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/script/LuaState.h"
#include "platform/script/TextTable.h"

namespace brimble::http {
// A request goes to a script callback as its shared object, which the script may keep.
inline std::shared_ptr<HttpRequest> ScriptArgOf(HttpRequest& request) { return request.shared_from_this(); }
}  // namespace brimble::http

namespace brimble {
namespace {

using http::HttpRequest;
using http::HttpResponse;
using script::LuaFunctionRef;
using script::TextTable;

// Keeps nil apart from an empty table: nil gives no map, {} gives a map without entries. The table
// is this function's own copy, so its map can be moved out instead of copied.
std::optional<HttpManager::StringMap> MapOf(std::optional<TextTable> table) {
    if (!table) return std::nullopt;
    return std::move(table->map);
}

void BindEnums(script::LuaState& lua) {
    lua.Enum("HttpMethod", "Request method codes for HttpManager:SendRequest and SendDownload.")
        .Values(http::kHttpMethodNames);
    lua.Enum("RequestState", "States of an HttpRequest; 3 to 7 are final.").Values(http::kRequestStateNames);
}

// What a callback receives. Lua shares ownership of both: a script may keep them.
void BindRequest(script::LuaState& lua) {
    lua.Class<HttpResponse>("HttpResponse", "The answer to an HttpRequest; Lua shares it and may keep it.")
        .Property(
            "StatusCode", [](const HttpResponse& r) { return r.StatusCode(); }, "The HTTP status code.")
        .Property(
            "IsSuccess", [](const HttpResponse& r) { return r.IsSuccess(); },
            "True exactly for a status from 200 to 299, or 304.")
        .Property(
            "Data", [](const HttpResponse& r) { return r.Bytes(); },
            "The body as a Lua string of bytes, exactly as received.")
        .Property(
            "DataAsText", [](const HttpResponse& r) { return r.DataAsText(); },
            "The body decoded as UTF-8 (ill-formed bytes become U+FFFD).")
        .Method(
            "GetHeader", [](const HttpResponse& r, const std::string& name) { return r.GetHeader(name); },
            "response:GetHeader(name): the first header of that name (any case), or nil.");

    lua.Class<HttpRequest>("HttpRequest",
                           "A request of the HttpManager, given to its callbacks; Lua shares it and may keep it.")
        .Property(
            "State", [](const HttpRequest& r) { return static_cast<int>(r.State()); },
            "RequestState: 0 to 2 while waited for, 3 to 7 once ended.")
        .Property(
            "IsDone", [](const HttpRequest& r) { return r.IsDone(); }, "Whether the request has ended (State 3 to 7).")
        .Property(
            "Response", [](const HttpRequest& r) { return r.SharedResponse(); },
            "The answer, or nil when none arrived (error, abort, time-outs).")
        .Property(
            "Tag",
            [](const HttpRequest& r) -> std::optional<std::string> {
                if (!r.Tag().has_value()) return std::nullopt;
                return r.TagText();
            },
            "The tag as text (a download's destination file name), or nil.")
        .Property(
            "Uri", [](const HttpRequest& r) { return r.Uri(); }, "The URL it was sent to.")
        .Property(
            "MethodType", [](const HttpRequest& r) { return static_cast<int>(r.Method()); }, "Its HttpMethod code.")
        .Property(
            "Priority", [](const HttpRequest& r) { return r.Priority(); }, "Its priority.")
        .Property(
            "Timeout", [](const HttpRequest& r) { return std::chrono::duration<double>(r.Timeout()).count(); },
            "The total time limit in seconds it was built with.")
        .Property(
            "ErrorText", [](const HttpRequest& r) { return r.ErrorText(); }, "Why it did not finish; empty when it did.")
        // Body bytes received so far and the expected total (-1 when unknown).
        .Property(
            "Downloaded", [](const HttpRequest& r) { return r.Received(); }, "Body bytes received so far.")
        .Property(
            "DownloadLength", [](const HttpRequest& r) { return r.ExpectedLength(); },
            "The expected body length, -1 when unknown.")
        .Method(
            "Abort", [](HttpRequest& r) { r.Abort(); }, "request:Abort(): ends it in Aborted unless it has already ended.");
}

void BindManager(script::LuaState& lua) {
    lua.Class<HttpManager>("HttpManager",
                           "The HTTP request and download manager: AppFacade.Instance:GetManager(\"HttpManager\").")
        // Time-outs in whole seconds, read when a request is built.
        .Field("GateTimeout", &HttpManager::GateTimeout,
               "Time-out of the gate query, whole seconds, read when a request is built.")
        .Field("FetchAddressTimeout", &HttpManager::FetchAddressTimeout, "Time-out of HTTP DNS queries, whole seconds.")
        .Field("TestAddressTimeout", &HttpManager::TestAddressTimeout, "Time-out of address tests, whole seconds.")
        .Field("RequestTimeout", &HttpManager::RequestTimeout, "Time-out of SendRequest, whole seconds.")
        .Field("DownloadTimeout", &HttpManager::DownloadTimeout, "Time-out of SendDownload, whole seconds.")
        .Method(
            "SendRequest",
            [](HttpManager& m, const std::string& proto, const std::string& uri, std::uint8_t method,
               std::optional<TextTable> fields, std::optional<TextTable> headers, LuaFunctionRef func,
               std::optional<std::int32_t> priority) {
                m.SendRequest(proto, uri, method, MapOf(std::move(fields)), MapOf(std::move(headers)),
                              ScriptCallback<HttpManager::RequestCallback>(std::move(func), "request callback"),
                              priority.value_or(0));
            },
            "manager:SendRequest(proto, uri, method, fields, headers, func, priority): fields and "
            "headers are tables of texts or nil; func(proto, request) is called once when the "
            "request has ended, whatever the outcome; a uri that is not an absolute URL or a method "
            "code outside HttpMethod is logged as an error, nothing is sent and func is not called.")
        .Method("SendDownload",
                script::Overload(
                    // The callback may be left out (four arguments) as well as given as nil.
                    [](HttpManager& m, const std::string& uri, const std::string& host, std::uint8_t method,
                       const std::string& dstFileName, std::optional<LuaFunctionRef> callback) {
                        m.SendDownload(uri, host, method, dstFileName,
                                       ScriptCallback<HttpManager::DownloadCallback>(
                                           callback ? std::move(*callback) : LuaFunctionRef(), "download callback"));
                    },
                    [](HttpManager& m, const std::string& uri, const std::string& host, std::uint8_t method,
                       const std::string& dstFileName, LuaFunctionRef callback, LuaFunctionRef progress) {
                        m.SendDownload(
                            uri, host, method, dstFileName,
                            ScriptCallback<HttpManager::DownloadCallback>(std::move(callback), "download callback"),
                            ScriptCallback<HttpManager::ProgressCallback>(std::move(progress), "progress callback"));
                    }),
                "manager:SendDownload(uri, host, method, dstFileName[, callback[, progress]]): "
                "callback(dstFileName, request) once at the end. With progress (six arguments) the "
                "request carries the header \"Host\" = host and the tag dstFileName, and "
                "progress(request, received, total) is called while the body arrives. No file is "
                "written: the body is request.Response.Data, and saving it is the callback's work.");
    ScriptObjectTypes::Register<HttpManager>();
}

}  // namespace

// The types that callbacks receive are described before the manager that hands them out.
void BindHttpManager(script::LuaState& lua) {
    BindEnums(lua);
    BindRequest(lua);
    BindManager(lua);
}

}  // namespace brimble
