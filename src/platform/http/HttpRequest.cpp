#include "platform/http/HttpRequest.h"

#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

namespace brimble::http {

std::shared_ptr<HttpRequest> HttpRequest::Create(HttpMethod method, std::string uri) {
    return std::shared_ptr<HttpRequest>(new HttpRequest(method, std::move(uri)));
}

HttpRequest::HttpRequest(HttpMethod method, std::string uri)
    : _method(method), _uri(std::move(uri)), _connectTimeout(HttpClient::DefaultConnectTimeout()) {}

void HttpRequest::SetPriority(int priority) {
    if (!_sent) _priority = priority;
}

void HttpRequest::SetTimeout(std::chrono::milliseconds limit) {
    if (!_sent) _timeout = limit;
}

void HttpRequest::SetConnectTimeout(std::chrono::milliseconds limit) {
    if (!_sent) _connectTimeout = limit;
}

void HttpRequest::AddField(std::string name, std::string value) {
    if (!_sent) _fields.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::AddHeader(std::string name, std::string value) {
    if (!_sent) _headers.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::SetTag(std::any tag) { _tag = std::move(tag); }

void HttpRequest::SetProgressCallback(ProgressCallback callback) {
    if (!_sent) _progress = std::move(callback);
}

void HttpRequest::SetBodySink(std::shared_ptr<BodySink> sink) {
    if (!_sent) _sink = std::move(sink);
}

void HttpRequest::SetGate(std::shared_ptr<RequestGate> gate) {
    if (!_sent) _gate = std::move(gate);
}

void HttpRequest::OnDone(DoneCallback callback) {
    if (!callback) return;
    if (IsDone()) {
        callback(*this);
        return;
    }
    _onDone.push_back(std::move(callback));
}

std::string HttpRequest::TagText() const {
    if (const auto* text = std::any_cast<std::string>(&_tag)) return *text;
    if (const auto* text = std::any_cast<const char*>(&_tag)) return *text ? *text : "";
    return {};
}

bool HttpRequest::Send() {
    if (_sent) return false;
    _sent = true;
    _state = RequestState::Queued;
    HttpClient::Submit(shared_from_this());
    return true;
}

void HttpRequest::Abort() {
    if (IsDone()) return;
    if (!_sent) {
        // Never handed to the client: end it here, delivered like any other end.
        _sent = true;
        engine::MainThread::Post([self = shared_from_this()] { self->ApplyEnd(RequestState::Aborted, nullptr, "aborted"); });
        return;
    }
    HttpClient::Cancel(*this);
}

void HttpRequest::ApplyProgress(std::int64_t received, std::int64_t total) {
    if (IsDone()) return;
    if (received == _received && total == _expected) return;  // nothing new
    _received = received;
    _expected = total;
    _state = RequestState::Processing;
    if (_progress) _progress(*this, received, total);
}

void HttpRequest::ApplyEnd(RequestState state, std::shared_ptr<const HttpResponse> response, std::string errorText) {
    if (IsDone()) return;
    _state = state;
    _response = std::move(response);
    _errorText = std::move(errorText);
    // Release the callbacks before running them, so that a callback that drops the last
    // reference to something (or sends a new request) finds this request settled.
    auto onDone = std::move(_onDone);
    _onDone.clear();
    auto progress = std::move(_progress);
    _progress = nullptr;
    for (auto& callback : onDone) callback(*this);
}

std::string HttpRequest::EncodeForm(const std::vector<Field>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        if (!out.empty()) out += '&';
        out += EncodeFormComponent(name);
        out += '=';
        out += EncodeFormComponent(value);
    }
    return out;
}

}  // namespace brimble::http
