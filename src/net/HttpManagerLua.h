#pragma once
// The scripts' face of the request manager: HttpManager (SendRequest, both SendDownload
// forms, the five time-outs), the request and response objects the callbacks receive, and
// the enumerations HttpMethod and RequestState.
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindHttpManager(script::LuaState& lua);

}  // namespace brimble
