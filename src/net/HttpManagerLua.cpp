#include "net/HttpManagerLua.h"

#include <lua.hpp>

#include <chrono>
#include <optional>

#include "framework/LuaBridge.h"
#include "net/HttpManager.h"
#include "platform/http/HttpRequest.h"
#include "platform/http/HttpResponse.h"
#include "platform/script/LuaState.h"

namespace brimble {
namespace {

// A Lua table of texts ({ name = "value", ... }) taken as a map: keys must be strings,
// values strings or numbers (a number is taken as Lua writes it).
struct TextTable {
    HttpManager::StringMap map;
};

}  // namespace
}  // namespace brimble

namespace brimble::script {

template <>
struct detail::IsValueLike<brimble::TextTable> : std::true_type {};

template <>
struct LuaStack<brimble::TextTable> {
    static std::string Name() { return "table of strings"; }
    static bool Is(lua_State* L, int i) { return detail::TypeAt(L, i) == detail::Type::Table; }
    static brimble::TextTable Get(lua_State* L, int i, ArgSpot spot) {
        if (!Is(L, i)) detail::Mismatch(L, i, spot, Name());
        const int table = i < 0 ? lua_gettop(L) + i + 1 : i;
        const int top = lua_gettop(L);
        brimble::TextTable out;
        std::string problem;
        lua_pushnil(L);
        while (lua_next(L, table) != 0) {
            // Key at -2, value at -1. lua_tolstring on a number key would change it in place
            // and break lua_next, so types are checked before any conversion.
            if (lua_type(L, -2) != LUA_TSTRING) {
                problem = "key " + detail::Describe(L, -2) + ": string keys expected";
                break;
            }
            const int valueType = lua_type(L, -1);
            std::string key(detail::ToStringView(L, -2));
            if (valueType != LUA_TSTRING && valueType != LUA_TNUMBER) {
                problem = "value of \"" + key + "\": string expected, got " + detail::Describe(L, -1);
                break;
            }
            lua_pushvalue(L, -1);  // convert a copy, leaving the value itself untouched
            out.map[key] = std::string(detail::ToStringView(L, -1));
            lua_pop(L, 2);
        }
        lua_settop(L, top);
        if (!problem.empty()) detail::Fail(spot, problem);
        return out;
    }
    static void Push(lua_State* L, const brimble::TextTable& value) {
        lua_createtable(L, 0, static_cast<int>(value.map.size()));
        for (const auto& [k, v] : value.map) {
            lua_pushlstring(L, k.data(), k.size());
            lua_pushlstring(L, v.data(), v.size());
            lua_rawset(L, -3);
        }
    }
};

}  // namespace brimble::script

namespace brimble {
namespace {

using http::HttpRequest;
using http::HttpResponse;
using script::LuaFunctionRef;

std::optional<HttpManager::StringMap> MapOf(std::optional<TextTable> table) {
    if (!table) return std::nullopt;
    return std::move(table->map);
}

// A Lua function as a callback. It is called only while still valid in the script host (not
// released, state open); the request goes to Lua as a shared object the script may keep. The
// call is guarded (ScriptCall): an error is logged and the request's work goes on.
HttpManager::RequestCallback RequestCallbackOf(LuaFunctionRef func) {
    if (!func) return nullptr;
    return [func = std::move(func)](const std::string& proto, HttpRequest& request) {
        if (func.IsValid()) ScriptCall::Run("request callback", [&] { func.Call(proto, request.shared_from_this()); });
    };
}

HttpManager::DownloadCallback DownloadCallbackOf(LuaFunctionRef func) {
    if (!func) return nullptr;
    return [func = std::move(func)](const std::string& dstFileName, HttpRequest& request) {
        if (func.IsValid())
            ScriptCall::Run("download callback", [&] { func.Call(dstFileName, request.shared_from_this()); });
    };
}

HttpManager::ProgressCallback ProgressCallbackOf(LuaFunctionRef func) {
    if (!func) return nullptr;
    return [func = std::move(func)](HttpRequest& request, std::int64_t received, std::int64_t total) {
        if (func.IsValid())
            ScriptCall::Run("progress callback", [&] { func.Call(request.shared_from_this(), received, total); });
    };
}

void BindEnums(script::LuaState& lua) {
    using M = http::HttpMethod;
    lua.Enum("HttpMethod", "Request method codes for HttpManager:SendRequest and SendDownload.")
        .Value("Get", M::Get)
        .Value("Head", M::Head)
        .Value("Post", M::Post)
        .Value("Put", M::Put)
        .Value("Delete", M::Delete)
        .Value("Patch", M::Patch)
        .Value("Merge", M::Merge)
        .Value("Options", M::Options);
    using S = http::RequestState;
    lua.Enum("RequestState", "States of an HttpRequest; 3 to 7 are final.")
        .Value("Initial", S::Initial)
        .Value("Queued", S::Queued)
        .Value("Processing", S::Processing)
        .Value("Finished", S::Finished)
        .Value("Error", S::Error)
        .Value("Aborted", S::Aborted)
        .Value("ConnectionTimedOut", S::ConnectionTimedOut)
        .Value("TimedOut", S::TimedOut);
}

// What a callback receives. Lua shares ownership of both: a script may keep them.
void BindRequest(script::LuaState& lua) {
    lua.Class<HttpResponse>("HttpResponse", "The answer to an HttpRequest; Lua shares it and may keep it.")
        .Property("StatusCode", [](const HttpResponse& r) { return r.StatusCode(); }, "The HTTP status code.")
        .Property("IsSuccess", [](const HttpResponse& r) { return r.IsSuccess(); },
            "True exactly for a status from 200 to 299, or 304.")
        .Property("Data", [](const HttpResponse& r) { return r.Bytes(); },
            "The body as a Lua string of bytes, exactly as received.")
        .Property("DataAsText", [](const HttpResponse& r) { return r.DataAsText(); },
            "The body decoded as UTF-8 (ill-formed bytes become U+FFFD).")
        .Method("GetHeader", [](const HttpResponse& r, const std::string& name) { return r.GetHeader(name); },
            "response:GetHeader(name): the first header of that name (any case), or nil.");

    lua.Class<HttpRequest>("HttpRequest",
        "A request of the HttpManager, given to its callbacks; Lua shares it and may keep it.")
        .Property("State", [](const HttpRequest& r) { return static_cast<int>(r.State()); },
            "RequestState: 0 to 2 while waited for, 3 to 7 once ended.")
        .Property("IsDone", [](const HttpRequest& r) { return r.IsDone(); },
            "Whether the request has ended (State 3 to 7).")
        .Property("Response", [](const HttpRequest& r) { return r.SharedResponse(); },
            "The answer, or nil when none arrived (error, abort, time-outs).")
        .Property("Tag", [](const HttpRequest& r) -> std::optional<std::string> {
            if (!r.Tag().has_value()) return std::nullopt;
            return r.TagText();
        }, "The tag as text (a download's destination file name), or nil.")
        .Property("Uri", [](const HttpRequest& r) { return r.Uri(); }, "The URL it was sent to.")
        .Property("MethodType", [](const HttpRequest& r) { return static_cast<int>(r.Method()); },
            "Its HttpMethod code.")
        .Property("Priority", [](const HttpRequest& r) { return r.Priority(); }, "Its priority.")
        .Property("Timeout", [](const HttpRequest& r) {
            return std::chrono::duration<double>(r.Timeout()).count();
        }, "The total time limit in seconds it was built with.")
        .Property("ErrorText", [](const HttpRequest& r) { return r.ErrorText(); },
            "Why it did not finish; empty when it did.")
        // Body bytes received so far and the expected total (-1 when unknown).
        .Property("Downloaded", [](const HttpRequest& r) { return r.Received(); },
            "Body bytes received so far.")
        .Property("DownloadLength", [](const HttpRequest& r) { return r.ExpectedLength(); },
            "The expected body length, -1 when unknown.")
        .Method("Abort", [](HttpRequest& r) { r.Abort(); },
            "request:Abort(): ends it in Aborted unless it has already ended.");
}

void BindManager(script::LuaState& lua) {
    lua.Class<HttpManager>("HttpManager",
        "The HTTP request and download manager: AppFacade.Instance:GetManager(\"HttpManager\").")
        // Time-outs in whole seconds, read when a request is built.
        .Field("GateTimeout", &HttpManager::GateTimeout,
            "Time-out of the gate query, whole seconds, read when a request is built.")
        .Field("FetchAddressTimeout", &HttpManager::FetchAddressTimeout,
            "Time-out of HTTP DNS queries, whole seconds.")
        .Field("TestAddressTimeout", &HttpManager::TestAddressTimeout,
            "Time-out of address tests, whole seconds.")
        .Field("RequestTimeout", &HttpManager::RequestTimeout, "Time-out of SendRequest, whole seconds.")
        .Field("DownloadTimeout", &HttpManager::DownloadTimeout, "Time-out of SendDownload, whole seconds.")
        .Method("SendRequest",
                [](HttpManager& m, const std::string& proto, const std::string& uri, std::uint8_t method,
                   std::optional<TextTable> fields, std::optional<TextTable> headers, LuaFunctionRef func,
                   std::optional<std::int32_t> priority) {
                    m.SendRequest(proto, uri, method, MapOf(std::move(fields)), MapOf(std::move(headers)),
                                  RequestCallbackOf(std::move(func)), priority.value_or(0));
                },
                    "manager:SendRequest(proto, uri, method, fields, headers, func, priority): fields and "
                    "headers are tables of texts or nil; func(proto, request) is called once when the "
                    "request has ended, whatever the outcome.")
        .Method("SendDownload",
                script::Overload(
                    // The callback may be left out (four arguments) as well as given as nil.
                    [](HttpManager& m, const std::string& uri, const std::string& host, std::uint8_t method,
                       const std::string& dstFileName, std::optional<LuaFunctionRef> callback) {
                        m.SendDownload(uri, host, method, dstFileName,
                                       DownloadCallbackOf(callback ? std::move(*callback) : LuaFunctionRef()));
                    },
                    [](HttpManager& m, const std::string& uri, const std::string& host, std::uint8_t method,
                       const std::string& dstFileName, LuaFunctionRef callback, LuaFunctionRef progress) {
                        m.SendDownload(uri, host, method, dstFileName, DownloadCallbackOf(std::move(callback)),
                                       ProgressCallbackOf(std::move(progress)));
                    }),
                        "manager:SendDownload(uri, host, method, dstFileName[, callback[, progress]]): "
                        "callback(dstFileName, request) once at the end. With progress (six arguments) the "
                        "request carries the header \"Host\" = host and the tag dstFileName, and "
                        "progress(request, received, total) is called while the body arrives.");
    ScriptObjectTypes::Register<HttpManager>();
}

}  // namespace

void BindHttpManager(script::LuaState& lua) {
    BindEnums(lua);
    BindRequest(lua);
    BindManager(lua);
}

}  // namespace brimble
