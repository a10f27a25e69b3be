#include "platform/http/HttpRequest.h"

#include "platform/engine/MainThread.h"
#include "platform/http/HttpClient.h"
#include "platform/http/UrlEncoding.h"

namespace brimble::http {

std::shared_ptr<HttpRequest> HttpRequest::Create(HttpMethod method, std::string uri) {
    // Plain new, because std::make_shared cannot reach the private constructor. The object must be
    // owned by a shared_ptr, since Send and Abort call shared_from_this.
    return std::shared_ptr<HttpRequest>(new HttpRequest(method, std::move(uri)));
}

HttpRequest::HttpRequest(HttpMethod method, std::string uri)
    : m_method(method), m_uri(std::move(uri)), m_connectTimeout(HttpClient::DefaultConnectTimeout()) {}

void HttpRequest::SetPriority(int priority) {
    if (!m_sent) m_priority = priority;
}

void HttpRequest::SetTimeout(std::chrono::milliseconds limit) {
    if (!m_sent) m_timeout = limit;
}

void HttpRequest::SetConnectTimeout(std::chrono::milliseconds limit) {
    if (!m_sent) m_connectTimeout = limit;
}

void HttpRequest::AddField(std::string name, std::string value) {
    if (!m_sent) m_fields.emplace_back(std::move(name), std::move(value));
}

void HttpRequest::AddHeader(std::string name, std::string value) {
    if (!m_sent) m_headers.emplace_back(std::move(name), std::move(value));
}

// Has no m_sent check, so the tag can still be replaced after sending.
void HttpRequest::SetTag(std::any tag) { m_tag = std::move(tag); }

void HttpRequest::SetProgressCallback(ProgressCallback callback) {
    if (!m_sent) m_progress = std::move(callback);
}

void HttpRequest::SetBodySink(std::shared_ptr<BodySink> sink) {
    if (!m_sent) m_sink = std::move(sink);
}

void HttpRequest::SetGate(std::shared_ptr<RequestGate> gate) {
    if (!m_sent) m_gate = std::move(gate);
}

void HttpRequest::SetLane(int lane) {
    if (!m_sent) m_lane = lane < 0 ? 0 : lane;
}

void HttpRequest::OnDone(DoneCallback callback) {
    if (!callback) return;
    // A late callback runs inside this call; storing it would lose it, as ApplyEnd has already
    // emptied the list.
    if (IsDone()) {
        callback(*this);
        return;
    }
    m_onDone.push_back(std::move(callback));
}

std::string HttpRequest::TagText() const {
    // The pointer form of any_cast gives null on a type mismatch instead of throwing, so an empty
    // or other tag falls through to the empty string.
    if (const auto* text = std::any_cast<std::string>(&m_tag)) return *text;
    if (const auto* text = std::any_cast<const char*>(&m_tag)) return *text ? *text : "";
    return {};
}

bool HttpRequest::Send() {
    if (m_sent) return false;
    m_sent = true;
    m_state = RequestState::Queued;
    m_sentAt = std::chrono::steady_clock::now();
    HttpClient::Submit(shared_from_this());
    return true;
}

void HttpRequest::Abort() {
    if (IsDone()) return;
    if (!m_sent) {
        // Never handed to the client: end it here, delivered like any other end.
        m_sent = true;
        // The captured pointer keeps the request alive until the task runs. Until then the state
        // stays Initial, but m_sent already makes Send return false.
        engine::MainThread::Post([self = shared_from_this()] { self->ApplyEnd(RequestState::Aborted, nullptr, "aborted"); });
        return;
    }
    HttpClient::Cancel(*this);
}

void HttpRequest::ApplyProgress(std::int64_t received, std::int64_t total) {
    if (IsDone()) return;
    // The counts start at 0 and -1, so a first report of (0, -1) leaves the request Queued, while
    // (0, 500) makes it Processing.
    if (received == m_received && total == m_expected) return;  // nothing new
    m_received = received;
    m_expected = total;
    m_state = RequestState::Processing;
    if (m_progress) m_progress(*this, received, total);
}

void HttpRequest::ApplyEnd(RequestState state, std::shared_ptr<const HttpResponse> response, std::string errorText) {
    if (IsDone()) return;
    m_state = state;
    m_response = std::move(response);
    m_errorText = std::move(errorText);
    m_endedAt = std::chrono::steady_clock::now();
    // Release the callbacks before running them, so that a callback that drops the last
    // reference to something (or sends a new request) finds this request settled.
    auto onDone = std::move(m_onDone);
    m_onDone.clear();
    auto progress = std::move(m_progress);
    m_progress = nullptr;
    for (auto& callback : onDone) callback(*this);
}

std::chrono::milliseconds HttpRequest::Elapsed() const {
    if (m_sentAt == std::chrono::steady_clock::time_point{}) return std::chrono::milliseconds(0);
    const auto end = IsDone() ? m_endedAt : std::chrono::steady_clock::now();
    return std::chrono::duration_cast<std::chrono::milliseconds>(end - m_sentAt);
}

std::string HttpRequest::EncodeForm(const std::vector<Field>& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Each field adds at least '=', so only the first finds `out` empty, even if its name and
        // value are empty.
        if (!out.empty()) out += '&';
        out += EncodeFormComponent(name);
        out += '=';
        out += EncodeFormComponent(value);
    }
    return out;
}

}  // namespace brimble::http
