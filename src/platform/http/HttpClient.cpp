#include "platform/http/HttpClient.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "platform/engine/MainThread.h"
#include "platform/http/HttpRequest.h"

// Design: a network thread owns a curl multi handle (and with it the connection cache, so
// sequential requests to one server reuse the connection). There is one such engine per lane
// (kLanes); a request runs on the lane it names. The lanes share one count of the transfers
// running, against MaxActiveTransfers: a lane that ends a transfer wakes a lane that waits for
// a free slot. A gate notes the lane of its request, so that opening it from any thread wakes
// that lane. The main thread builds a Transfer
// from a request (a copy of everything curl needs) and hands it over under a lock; the
// network thread never touches the HttpRequest itself. Progress and the end are posted to the
// main thread (one task per request in the common case: the end carries the final progress
// figure); "connected" is a shared flag the request reads as Processing. The Transfer holds
// the request's shared pointer only to move it into the task that ends it, so the request
// (and whatever its callbacks hold) is always released on the main thread.
//
// Between requests the network thread spins briefly before it sleeps in poll: a caller that
// sends the next request from the previous one's callback (the update's download loop) then
// finds it awake, which saves a thread wake-up per request. Likewise, right after a request
// went out it polls the sockets without sleeping for a short while: a near server's answer
// comes sooner than a sleeping thread would wake up for it.

namespace brimble::http {

// The client's way into a request's private setters.
struct HttpRequestAccess {
    static void Progress(HttpRequest& r, std::int64_t received, std::int64_t total) { r.ApplyProgress(received, total); }
    static void End(HttpRequest& r, RequestState state, std::shared_ptr<const HttpResponse> response, std::string error) {
        r.ApplyEnd(state, std::move(response), std::move(error));
    }
};

namespace {

using engine::MainThread;

std::string g_proxy;
std::int64_t g_maxResponseBytes = HttpClient::kDefaultMaxResponseBytes;
// The bytes of answers held in memory over all requests, and their budget (MemoryBudget).
std::atomic<std::int64_t> g_heldBytes{0};
std::atomic<std::int64_t> g_memoryBudget{HttpClient::kDefaultMemoryBudget};

// One request's share of the memory budget: raised while its body arrives (to the announced
// length at once), given back when the last holder goes: the transfer when it ends without a
// response, else the response that holds the body.
class BudgetClaim {
public:
    BudgetClaim() = default;
    BudgetClaim(const BudgetClaim&) = delete;
    BudgetClaim& operator=(const BudgetClaim&) = delete;
    ~BudgetClaim() { g_heldBytes.fetch_sub(m_bytes); }
    // Raises the claim to `total` bytes; false, with nothing more claimed, when the budget
    // cannot hold that beside what the other answers hold.
    bool RaiseTo(std::int64_t total) {
        const std::int64_t more = total - m_bytes;
        if (more <= 0) return true;
        const std::int64_t budget = g_memoryBudget.load();
        std::int64_t held = g_heldBytes.load();
        do {
            if (held + more > budget) return false;
        } while (!g_heldBytes.compare_exchange_weak(held, held + more));
        m_bytes = total;
        return true;
    }

private:
    std::int64_t m_bytes = 0;
};
std::chrono::milliseconds g_defaultConnectTimeout{20000};
int g_maxActive = 8;
// Over all lanes: the most transfers that may run at once, and those running.
std::atomic<int> g_maxActiveAll{8};
std::atomic<int> g_activeAll{0};
std::uint64_t g_nextId = 1;

constexpr long kReceiveBufferBytes = 256 * 1024;
// Progress reports while a body arrives are at least this far apart (the final figure always
// comes, with the end); a frame sees the newest figure either way.
constexpr auto kProgressInterval = std::chrono::milliseconds(2);
// How long the idle network thread watches for a new request before it sleeps.
constexpr auto kIdleSpin = std::chrono::microseconds(300);
// How long after starting a transfer the network thread watches its sockets without sleeping.
constexpr auto kAnswerWatch = std::chrono::microseconds(200);

// Progress figures shared between the network thread (writer) and the main-thread task that
// reports them. At most one report task is queued per request; it reads the newest figures.
struct ProgressShared {
    std::atomic<std::int64_t> received{0};
    std::atomic<std::int64_t> total{-1};
    std::atomic<bool> queued{false};
};

struct Transfer {
    // Set on the main thread before hand-over.
    std::uint64_t id = 0;
    std::uint64_t order = 0;
    int priority = 0;
    int lane = 0;
    std::shared_ptr<HttpRequest> owner;
    HttpMethod method = HttpMethod::Get;
    std::string uri;
    bool hasBody = false;
    std::string body;
    std::vector<std::string> headerLines;
    long timeoutMs = 0;
    long connectTimeoutMs = 0;
    std::string proxy;
    std::int64_t maxBody = 0;
    std::shared_ptr<ProgressShared> progress;          // null without a progress callback
    std::shared_ptr<std::atomic<bool>> connectedFlag;  // read by the request as Processing
    std::shared_ptr<BodySink> sink;                    // takes a 2xx body instead of `received`
    std::shared_ptr<RequestGate> gate;                 // stays pending until open

    // Network thread only.
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    std::string received;
    std::int64_t receivedBytes = 0;  // body bytes so far, held or handed to the sink
    bool sinking = false;            // the sink took this answer's body (Begin said yes)
    bool sinkRefused = false;        // Begin or Write said no (or threw)
    bool sinkEnded = false;
    std::string sinkError;
    std::vector<HttpResponse::Header> responseHeaders;
    std::int64_t expected = -1;
    bool sawBody = false;
    bool connected = false;
    std::chrono::steady_clock::time_point lastProgress{};
    bool tooLarge = false;
    std::shared_ptr<BudgetClaim> claim = std::make_shared<BudgetClaim>();  // of the bytes in `received`
    bool overBudget = false;
    bool headWithBody = false;  // a HEAD that carries fields (see Configure)
    bool headEnded = false;     // ... and whose answer's head has fully arrived
    int lastStatus = 0;         // of the latest status line
    char errorBuffer[CURL_ERROR_SIZE] = {};
};

void Deliver(std::shared_ptr<HttpRequest> request, RequestState state, std::shared_ptr<const HttpResponse> response,
             std::string errorText, std::int64_t finalReceived = -1, std::int64_t finalTotal = -1);

// --- body sinks (network thread); a sink's exception counts as a refusal ---

// Runs one call of the sink; a false or an exception is a refusal, noted with its reason.
template <typename Call>
bool SinkAccepts(Transfer& t, Call call) {
    try {
        if (call()) return true;
        t.sinkError = t.sink->ErrorText();
    } catch (const std::exception& e) {
        t.sinkError = std::string("the body sink failed: ") + e.what();
    } catch (...) {
        t.sinkError = "the body sink failed";
    }
    t.sinkRefused = true;
    return false;
}

std::function<void()> ResumeOf(int lane, std::uint64_t id);

bool SinkBegin(Transfer& t, int status) {
    t.sinking = SinkAccepts(t, [&] {
        t.sink->SetResume(ResumeOf(t.lane, t.id));
        t.sink->Headers(t.responseHeaders);
        return t.sink->Begin(status, t.expected);
    });
    return t.sinking;
}

// True when the piece was taken; `later` tells a refusal from a pause.
bool SinkOffer(Transfer& t, const char* data, size_t n, bool& later) {
    later = false;
    return SinkAccepts(t, [&] {
        const BodySink::Take take = t.sink->Offer(data, n);
        later = take == BodySink::Take::Later;
        return take != BodySink::Take::Refused;
    });
}

void SinkEnd(Transfer& t, bool complete) {
    if (!t.sink || t.sinkEnded) return;
    t.sinkEnded = true;
    try {
        t.sink->End(complete);
    } catch (...) {
        // The sink keeps its own account of what went wrong; the request's end stands.
    }
}

bool IsSuccessStatus(long status) { return status >= 200 && status <= 299; }

// --- curl callbacks (network thread) ---

void ReportProgress(Transfer& t) {
    if (!t.progress) return;
    const std::int64_t received = t.receivedBytes;
    t.progress->received.store(received, std::memory_order_relaxed);
    t.progress->total.store(t.expected, std::memory_order_relaxed);
    // The whole body is here: the end follows at once and reports the final figure.
    if (received == t.expected) return;
    const auto now = std::chrono::steady_clock::now();
    if (now - t.lastProgress < kProgressInterval) return;
    if (t.progress->queued.exchange(true)) return;  // a queued report will read the new figures
    t.lastProgress = now;
    MainThread::Post([request = t.owner, progress = t.progress] {
        progress->queued.store(false);
        HttpRequestAccess::Progress(*request, progress->received.load(std::memory_order_relaxed),
                                    progress->total.load(std::memory_order_relaxed));
    });
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    if (!t.sawBody) {
        t.sawBody = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length >= 0) {
            t.expected = length;
        }
        long status = 0;
        curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
        if (t.sink && IsSuccessStatus(status) && !SinkBegin(t, static_cast<int>(status))) return CURL_WRITEFUNC_ERROR;
        if (!t.sinking && length >= 0) {
            if (length > t.maxBody) {
                t.tooLarge = true;
                return CURL_WRITEFUNC_ERROR;
            }
            if (!t.claim->RaiseTo(length)) {
                t.overBudget = true;
                return CURL_WRITEFUNC_ERROR;
            }
            t.received.reserve(static_cast<size_t>(length));
        }
    }
    if (t.sinking) {
        bool later = false;
        if (!SinkOffer(t, data, n, later)) return CURL_WRITEFUNC_ERROR;
        if (later) return CURL_WRITEFUNC_PAUSE;  // the same piece comes again on the resume
    } else {
        if (static_cast<std::int64_t>(t.received.size() + n) > t.maxBody) {
            t.tooLarge = true;
            return CURL_WRITEFUNC_ERROR;
        }
        if (!t.claim->RaiseTo(static_cast<std::int64_t>(t.received.size() + n))) {
            t.overBudget = true;
            return CURL_WRITEFUNC_ERROR;
        }
        t.received.append(data, n);
    }
    t.receivedBytes += static_cast<std::int64_t>(n);
    ReportProgress(t);
    return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto& t = *static_cast<Transfer*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim (1xx) answer or a proxy's answer came before.
        t.responseHeaders.clear();
        t.responseHeaders.reserve(16);  // room for a usual answer's fields at once
        const size_t space = line.find(' ');
        t.lastStatus = space == std::string_view::npos ? 0 : std::atoi(std::string(line.substr(space + 1, 3)).c_str());
    } else if (line.empty()) {
        if (t.headWithBody && t.lastStatus >= 200) {
            t.headEnded = true;
            return 0;  // stop here: a HEAD answer has no body to wait for
        }
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        t.responseHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return n;
}

// Called once the connection is made (or reused) and before the request goes out: from here
// on a time-out is a time-out of the exchange, not of the connection.
int OnConnected(void* user, char*, char*, int, int) {
    auto& t = *static_cast<Transfer*>(user);
    if (!t.connected) {
        t.connected = true;
        t.connectedFlag->store(true, std::memory_order_relaxed);
    }
    return CURL_PREREQFUNC_OK;
}

class Engine;
// The running engine of each lane, for gates opened and paused transfers resumed from any
// thread, and for a lane that frees a slot another lane waits for.
std::atomic<Engine*> g_lanes[HttpClient::kLanes] = {};

// Takes one of the slots of MaxActiveTransfers; false when all are taken.
bool TakeSlot() {
    int active = g_activeAll.load();
    do {
        if (active >= g_maxActiveAll.load()) return false;
    } while (!g_activeAll.compare_exchange_weak(active, active + 1));
    return true;
}

void FreeSlot();

class Engine {
public:
    explicit Engine(int lane) : m_lane(lane) {
        m_multi = curl_multi_init();
        m_thread = std::thread([this] { Run(); });
        g_lanes[m_lane].store(this);
    }

    ~Engine() { Stop(false); }

    void Submit(std::unique_ptr<Transfer> transfer) {
        m_inFlight.fetch_add(1);
        const std::shared_ptr<RequestGate> gate = transfer->gate;
        {
            std::lock_guard lock(m_mutex);
            m_incoming.push_back(std::move(transfer));
        }
        // A request behind a closed gate cannot start yet: no wake-up (one per file saved in
        // a chained pass). The thread takes it over on its next round, and the gate's Open
        // wakes it; checked after the hand-over, so an Open that came meanwhile is not missed.
        if (gate && !gate->IsOpen()) return;
        Wake();
    }

    // Lets a transfer paused by its sink go on (any thread).
    void Resume(std::uint64_t id) {
        {
            std::lock_guard lock(m_mutex);
            m_resumes.push_back(id);
        }
        Wake();
    }

    void Cancel(std::uint64_t id) {
        {
            std::lock_guard lock(m_mutex);
            m_cancels.push_back(id);
        }
        Wake();
    }

    int InFlight() const { return m_inFlight.load(); }

    void SetMaxActive() {
        Wake();  // more may start now
        curl_multi_wakeup(m_multi);
    }

    // Wakes the lane when it waits for a slot (another lane just freed one).
    void OfferSlot() {
        if (m_wantsSlot.exchange(false)) Wake();
    }

    // Tells the network thread there is work; the wake-up call (a write to curl's wake-up
    // socket) is needed only when it sleeps. Paired with the check in Sleep(): either this
    // side sees `m_sleeping` or that side sees `m_hasWork` (both sequentially consistent).
    void Wake() {
        m_hasWork.store(true);
        if (m_sleeping.load()) curl_multi_wakeup(m_multi);
    }

    // Stops the thread; with `deliver`, every unfinished request ends in Aborted.
    void Stop(bool deliver) {
        if (!m_multi) return;
        g_lanes[m_lane].store(nullptr);
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_hasWork.store(true);
        curl_multi_wakeup(m_multi);
        if (m_thread.joinable()) m_thread.join();
        // The thread is gone: what it left is ours now.
        std::vector<std::unique_ptr<Transfer>> left = std::move(m_incoming);
        for (auto& t : m_pending) left.push_back(std::move(t));
        for (auto& [easy, t] : m_active) {
            curl_multi_remove_handle(m_multi, easy);
            left.push_back(std::move(t));
            FreeSlot();
        }
        m_pending.clear();
        m_active.clear();
        ReleaseRetired();
        for (auto& t : left) {
            Release(*t);
            if (deliver) End(*t, RequestState::Aborted, nullptr, "aborted: client shut down");
        }
        curl_multi_cleanup(m_multi);
        m_multi = nullptr;
    }

private:
    // Waits for socket activity, a time-out of curl's, or new work. With nothing in flight it
    // first watches `m_hasWork` for a short while; within kAnswerWatch of a transfer's start
    // it watches the sockets without sleeping.
    void Sleep() {
        if (m_active.empty() && !HasStartable()) {
            const auto until = std::chrono::steady_clock::now() + kIdleSpin;
            while (!m_hasWork.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
#if defined(__x86_64__) || defined(__i386__)
                __builtin_ia32_pause();
#endif
            }
        }
        if (!m_active.empty() && std::chrono::steady_clock::now() - m_lastStart < kAnswerWatch) {
            // A request just went out: its answer comes within tens of microseconds on a near
            // server, sooner than a sleeping thread wakes up for it.
            const auto until = m_lastStart + kAnswerWatch;
            while (!m_hasWork.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < until) {
                int ready = 0;
                if (curl_multi_poll(m_multi, nullptr, 0, 0, &ready) != CURLM_OK || ready > 0) return;
            }
        }
        m_sleeping.store(true);
        if (!m_hasWork.load()) curl_multi_poll(m_multi, nullptr, 0, 1000, nullptr);
        m_sleeping.store(false);
    }

    void Run() {
        while (true) {
            std::vector<std::uint64_t> cancels, resumes;
            {
                std::lock_guard lock(m_mutex);
                if (m_stop) return;
                if (m_hasWork.exchange(false) || !m_incoming.empty()) m_mayStart = true;
                for (auto& t : m_incoming) m_pending.push_back(std::move(t));
                m_incoming.clear();
                cancels.swap(m_cancels);
                resumes.swap(m_resumes);
            }
            for (std::uint64_t id : cancels) CancelOne(id);
            for (std::uint64_t id : resumes) ResumeOne(id);
            StartPending();
            int running = 0;
            curl_multi_perform(m_multi, &running);
            // The handles of the transfers that ended last round go now, after the next ones
            // went out.
            ReleaseRetired();
            int left = 0;
            while (CURLMsg* msg = curl_multi_info_read(m_multi, &left)) {
                if (msg->msg == CURLMSG_DONE) Complete(msg->easy_handle, msg->data.result);
            }
            // Slots freed by completions: start the next queued transfers before waiting.
            if (HasStartable()) continue;
            ConfigureAhead();
            ReleaseRetired();
            Sleep();
        }
    }

    int MaxActive() const { return g_maxActiveAll.load(std::memory_order_relaxed); }

    // True when a slot is free; otherwise the lane is noted as waiting for one, and the lane
    // that frees one wakes it. Noted before the second look, so that a slot freed in between
    // is either seen here or wakes this lane.
    bool SlotFree() {
        if (g_activeAll.load() < MaxActive()) return true;
        m_wantsSlot.store(true);
        return g_activeAll.load() < MaxActive();
    }

    static bool Waits(const Transfer& t) { return t.gate && !t.gate->IsOpen(); }

    // The queued transfers are looked through only when one may have become startable since
    // they were last (m_mayStart, or a gate opened: m_hasWork): a pass queues hundreds behind
    // closed gates.
    bool HasStartable() {
        if (m_pending.empty() || !SlotFree()) return false;
        if (!m_mayStart && !m_hasWork.load()) return false;
        if (std::any_of(m_pending.begin(), m_pending.end(), [](const auto& t) { return !Waits(*t); })) return true;
        m_mayStart = false;
        return false;
    }

    // Starts queued transfers whose gate is open, highest priority first, then in sending order.
    void StartPending() {
        if (!m_mayStart) return;
        while (!m_pending.empty()) {
            if (!SlotFree()) return;  // the lane that frees one wakes this one
            auto best = m_pending.end();
            for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
                if (Waits(**it)) continue;
                if (best == m_pending.end() || (*it)->priority > (*best)->priority ||
                    ((*it)->priority == (*best)->priority && (*it)->order < (*best)->order))
                    best = it;
            }
            if (best == m_pending.end()) {
                m_mayStart = false;
                return;
            }
            if (!TakeSlot()) continue;  // another lane took the last one meanwhile
            std::unique_ptr<Transfer> t = std::move(*best);
            m_pending.erase(best);
            if (!t->easy && !Configure(*t)) {
                FreeSlot();
                End(*t, RequestState::Error, nullptr, std::string("could not set up the transfer: ") + t->errorBuffer);
                Release(*t);
                continue;
            }
            CURL* easy = t->easy;
            if (curl_multi_add_handle(m_multi, easy) != CURLM_OK) {
                FreeSlot();
                End(*t, RequestState::Error, nullptr, "could not start the transfer");
                Release(*t);
                continue;
            }
            m_active.emplace(easy, std::move(t));
            m_lastStart = std::chrono::steady_clock::now();
        }
    }

    // While the thread waits: the queued transfers that would start next (as many as may run
    // at once) get their handles now, and their sinks a chance to prepare, so that opening a
    // gate costs only the start. Time limits still run from the start. One that cannot be set
    // up is tried again when it starts.
    void ConfigureAhead() {
        int ready = 0;
        for (auto& t : m_pending) {
            if (ready >= MaxActive()) return;
            ++ready;
            if (t->easy) continue;
            if (!Configure(*t)) {
                Release(*t);
                continue;
            }
            if (t->sink) t->sink->Prepare();
        }
    }

    void ReleaseRetired() {
        for (auto& t : m_retired) Release(*t);
        m_retired.clear();
    }

    bool Configure(Transfer& t) {
        // A fresh handle per transfer: a reset handle keeps libcurl's note of the last header
        // it stored, so an answer that opened with a folded header line read freed memory.
        // Connections are kept by the multi handle either way.
        t.easy = curl_easy_init();
        if (!t.easy) return false;
        CURL* e = t.easy;
        bool ok = true;
        auto set = [&](CURLoption option, auto value) { ok = ok && curl_easy_setopt(e, option, value) == CURLE_OK; };
        set(CURLOPT_ERRORBUFFER, t.errorBuffer);
        set(CURLOPT_PRIVATE, &t);
        set(CURLOPT_URL, t.uri.c_str());
        set(CURLOPT_PROTOCOLS_STR, "http,https");
        set(CURLOPT_NOSIGNAL, 1L);
        // Always set: an empty proxy means none and keeps curl from reading http_proxy and
        // friends; an empty no-proxy list keeps it from reading no_proxy.
        set(CURLOPT_PROXY, t.proxy.c_str());
        set(CURLOPT_NOPROXY, "");
        set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        set(CURLOPT_TIMEOUT_MS, t.timeoutMs);
        set(CURLOPT_CONNECTTIMEOUT_MS, t.connectTimeoutMs);
        set(CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
        set(CURLOPT_WRITEFUNCTION, &OnBody);
        set(CURLOPT_WRITEDATA, &t);
        set(CURLOPT_HEADERFUNCTION, &OnHeader);
        set(CURLOPT_HEADERDATA, &t);
        set(CURLOPT_PREREQFUNCTION, &OnConnected);
        set(CURLOPT_PREREQDATA, &t);

        const char* name = MethodName(t.method);
        if (t.hasBody || t.method == HttpMethod::Post || t.method == HttpMethod::Put || t.method == HttpMethod::Patch ||
            t.method == HttpMethod::Merge) {
            // A body goes with any method: POSTFIELDS sets the body, CUSTOMREQUEST the verb.
            // curl sends no body with NOBODY, so a HEAD with fields goes out as a custom verb
            // and the header callback ends it when the answer's head is complete.
            t.headWithBody = t.method == HttpMethod::Head;
            set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(t.body.size()));
            set(CURLOPT_POSTFIELDS, t.body.c_str());
            if (t.method != HttpMethod::Post) set(CURLOPT_CUSTOMREQUEST, name);
            t.headers = curl_slist_append(t.headers, "Expect:");
        } else if (t.method == HttpMethod::Head) {
            set(CURLOPT_NOBODY, 1L);
        } else if (t.method != HttpMethod::Get) {
            set(CURLOPT_CUSTOMREQUEST, name);
        }
        for (const auto& line : t.headerLines) t.headers = curl_slist_append(t.headers, line.c_str());
        if (t.headers) set(CURLOPT_HTTPHEADER, t.headers);
        return ok;
    }

    // Gives the transfer's curl resources back.
    void Release(Transfer& t) {
        if (t.easy) {
            curl_easy_cleanup(t.easy);
            t.easy = nullptr;
        }
        if (t.headers) {
            curl_slist_free_all(t.headers);
            t.headers = nullptr;
        }
    }

    void CancelOne(std::uint64_t id) {
        m_mayStart = true;  // a slot may come free
        for (auto it = m_pending.begin(); it != m_pending.end(); ++it) {
            if ((*it)->id == id) {
                End(**it, RequestState::Aborted, nullptr, "aborted");
                Release(**it);
                m_pending.erase(it);
                return;
            }
        }
        for (auto it = m_active.begin(); it != m_active.end(); ++it) {
            if (it->second->id == id) {
                curl_multi_remove_handle(m_multi, it->first);
                FreeSlot();
                End(*it->second, RequestState::Aborted, nullptr, "aborted");
                Release(*it->second);
                m_active.erase(it);
                return;
            }
        }
    }

    void ResumeOne(std::uint64_t id) {
        for (auto& [easy, t] : m_active) {
            if (t->id != id) continue;
            // Hands the held piece to the sink again (it may pause once more).
            curl_easy_pause(easy, CURLPAUSE_CONT);
            return;
        }
    }

    void Complete(CURL* easy, CURLcode result) {
        auto it = m_active.find(easy);
        if (it == m_active.end()) return;
        std::unique_ptr<Transfer> t = std::move(it->second);
        m_active.erase(it);
        curl_multi_remove_handle(m_multi, easy);
        m_mayStart = true;  // its slot is free
        // The slot goes to the other lanes once this end is posted, so that a request started
        // in it ends after this one, as on one lane.
        struct FreeOnReturn {
            ~FreeOnReturn() { FreeSlot(); }
        } freeOnReturn;

        if (t->headEnded) {
            auto response =
                std::make_shared<const HttpResponse>(t->lastStatus, std::string(), std::move(t->responseHeaders));
            End(*t, RequestState::Finished, std::move(response), {});
        } else if (result == CURLE_OK) {
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // An empty 2xx body still goes through the sink.
            if (t->sink && !t->sinking && IsSuccessStatus(status) && !SinkBegin(*t, static_cast<int>(status))) {
                End(*t, RequestState::Error, nullptr, t->sinkError);
                m_retired.push_back(std::move(t));
                return;
            }
            SinkEnd(*t, t->sinking);
            const std::int64_t received = t->receivedBytes;
            const std::int64_t total = t->expected;
            auto response = std::make_shared<const HttpResponse>(static_cast<int>(status), std::move(t->received),
                                                                 std::move(t->responseHeaders), t->claim);
            // The final progress figure travels with the end.
            End(*t, RequestState::Finished, std::move(response), {}, t->progress && t->sawBody ? received : -1, total);
        } else if (t->sinkRefused) {
            End(*t, RequestState::Error, nullptr, t->sinkError);
        } else if (t->overBudget) {
            End(*t, RequestState::Error, nullptr,
                "response body does not fit the " + std::to_string(g_memoryBudget.load()) +
                    " bytes the client holds for all answers at once (its memory budget)");
        } else if (t->tooLarge) {
            End(*t, RequestState::Error, nullptr,
                "response body larger than " + std::to_string(t->maxBody) + " bytes (the client's limit)");
        } else if (result == CURLE_OPERATION_TIMEDOUT) {
            End(*t, t->connected ? RequestState::TimedOut : RequestState::ConnectionTimedOut, nullptr,
                t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(result));
        } else {
            End(*t, RequestState::Error, nullptr, t->errorBuffer[0] ? t->errorBuffer : curl_easy_strerror(result));
        }
        m_retired.push_back(std::move(t));
    }

    void End(Transfer& t, RequestState state, std::shared_ptr<const HttpResponse> response, std::string errorText,
             std::int64_t finalReceived = -1, std::int64_t finalTotal = -1) {
        SinkEnd(t, false);  // a no-op once the sink has ended
        // The ended transfer waits among the retired ones for its handle's release; its share
        // of the memory budget goes now (a response keeps its own), so that a request ended
        // in Error holds nothing once its end is delivered.
        std::string().swap(t.received);
        t.claim.reset();
        // Counted out before the end is posted: once the main thread sees it, InFlight has
        // let it go.
        m_inFlight.fetch_sub(1);
        Deliver(std::move(t.owner), state, std::move(response), std::move(errorText), finalReceived, finalTotal);
    }

    const int m_lane;
    CURLM* m_multi = nullptr;
    std::thread m_thread;
    std::mutex m_mutex;
    bool m_stop = false;                                // guarded by m_mutex
    std::vector<std::unique_ptr<Transfer>> m_incoming;  // guarded by m_mutex
    std::vector<std::uint64_t> m_cancels;               // guarded by m_mutex
    std::vector<std::uint64_t> m_resumes;               // guarded by m_mutex
    std::atomic<int> m_inFlight{0};
    std::atomic<bool> m_wantsSlot{false};  // waits for a slot that another lane holds
    std::atomic<bool> m_hasWork{false};    // new submissions or cancels wait under m_mutex
    std::atomic<bool> m_sleeping{false};   // the network thread is (about to be) in poll

    // Network thread only (and the stopping thread once it has joined).
    std::vector<std::unique_ptr<Transfer>> m_pending;
    // Ended transfers whose handles are released once the next transfers went out.
    std::vector<std::unique_ptr<Transfer>> m_retired;
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> m_active;
    std::chrono::steady_clock::time_point m_lastStart{};  // of the latest transfer started
    bool m_mayStart = true;                               // a queued transfer may be startable
};

std::unique_ptr<Engine>& TheEngine(int lane) {
    static std::unique_ptr<Engine> engines[HttpClient::kLanes];
    return engines[lane];
}

Engine& EnsureEngine(int lane) {
    auto& engine = TheEngine(lane);
    if (!engine) {
        static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
        (void)initialised;
        engine = std::make_unique<Engine>(lane);
    }
    return *engine;
}

void FreeSlot() {
    g_activeAll.fetch_sub(1);
    for (auto& lane : g_lanes) {
        if (Engine* engine = lane.load()) engine->OfferSlot();
    }
}

void Deliver(std::shared_ptr<HttpRequest> request, RequestState state, std::shared_ptr<const HttpResponse> response,
             std::string errorText, std::int64_t finalReceived, std::int64_t finalTotal) {
    if (!request) return;
    MainThread::Post([request = std::move(request), state, response = std::move(response), errorText = std::move(errorText),
                      finalReceived, finalTotal]() mutable {
        if (finalReceived >= 0) HttpRequestAccess::Progress(*request, finalReceived, finalTotal);
        HttpRequestAccess::End(*request, state, std::move(response), std::move(errorText));
    });
}

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n", 0, 3) != std::string::npos; }

long ToCurlMillis(std::chrono::milliseconds limit) {
    if (limit.count() <= 0) return 0;  // no limit
    return static_cast<long>(std::min<std::int64_t>(limit.count(), 0x7fffffff));
}

std::function<void()> ResumeOf(int lane, std::uint64_t id) {
    return [lane, id] {
        if (Engine* engine = g_lanes[lane].load()) engine->Resume(id);
    };
}

}  // namespace

void RequestGate::Open() {
    if (m_open.exchange(true)) return;
    // Before its request is handed over there is nothing to wake: the hand-over looks at the
    // gate after it noted the lane.
    const int lane = m_lane.load();
    if (lane < 0) return;
    if (Engine* engine = g_lanes[lane].load()) engine->Wake();
}

void HttpClient::SetGlobalProxy(const std::string& uri) { g_proxy = uri; }
void HttpClient::ClearGlobalProxy() { g_proxy.clear(); }
const std::string& HttpClient::GlobalProxy() { return g_proxy; }

void HttpClient::SetMaxResponseBytes(std::int64_t bytes) { g_maxResponseBytes = std::max<std::int64_t>(0, bytes); }
std::int64_t HttpClient::MaxResponseBytes() { return g_maxResponseBytes; }
void HttpClient::SetMemoryBudget(std::int64_t bytes) { g_memoryBudget.store(std::max<std::int64_t>(0, bytes)); }
std::int64_t HttpClient::MemoryBudget() { return g_memoryBudget.load(); }
std::int64_t HttpClient::HeldAnswerBytes() { return g_heldBytes.load(); }

void HttpClient::SetDefaultConnectTimeout(std::chrono::milliseconds limit) { g_defaultConnectTimeout = limit; }
std::chrono::milliseconds HttpClient::DefaultConnectTimeout() { return g_defaultConnectTimeout; }

void HttpClient::SetMaxActiveTransfers(int count) {
    g_maxActive = std::max(1, count);
    g_maxActiveAll.store(g_maxActive);
    for (int lane = 0; lane < kLanes; ++lane) {
        if (auto& engine = TheEngine(lane)) engine->SetMaxActive();
    }
}
int HttpClient::MaxActiveTransfers() { return g_maxActive; }

bool HttpClient::IsValidUri(const std::string& uri) {
    if (uri.empty() || uri.find_first_of(std::string_view("\0\r\n\t ", 5)) != std::string::npos) return false;
    // An authority must follow "scheme://" (curl alone would read "http:///a" as host "a").
    const size_t slashes = uri.find("://");
    if (slashes == std::string::npos || slashes + 3 >= uri.size() || uri[slashes + 3] == '/') return false;
    CURLU* url = curl_url();
    if (!url) return false;
    bool valid = false;
    if (curl_url_set(url, CURLUPART_URL, uri.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            valid = (strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0) && host[0] != '\0';
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(url);
    return valid;
}

void HttpClient::Shutdown() {
    // Every lane's thread is stopped before any engine goes: a running lane may still offer a
    // freed slot to another one.
    for (int lane = 0; lane < kLanes; ++lane) {
        if (auto& engine = TheEngine(lane)) engine->Stop(true);
    }
    for (int lane = 0; lane < kLanes; ++lane) TheEngine(lane).reset();
}

int HttpClient::InFlight() {
    int count = 0;
    for (int lane = 0; lane < kLanes; ++lane) {
        if (auto& engine = TheEngine(lane)) count += engine->InFlight();
    }
    return count;
}

void HttpClient::Submit(const std::shared_ptr<HttpRequest>& request) {
    request->m_id = g_nextId++;
    if (!IsValidUri(request->Uri())) {
        Deliver(request, RequestState::Error, nullptr, "invalid URI: " + request->Uri());
        return;
    }
    auto t = std::make_unique<Transfer>();
    for (const auto& [name, value] : request->Headers()) {
        if (name.empty() || name.find(':') != std::string::npos || HasLineBreak(name) || HasLineBreak(value)) {
            Deliver(request, RequestState::Error, nullptr, "invalid header name or value: " + name);
            return;
        }
        // "Name;" is curl's way to send a header with an empty value ("Name:" would drop it).
        t->headerLines.push_back(value.empty() ? name + ";" : name + ": " + value);
    }
    t->id = request->m_id;
    t->order = request->m_id;
    t->priority = request->Priority();
    t->owner = request;
    t->method = request->Method();
    t->uri = request->Uri();
    t->hasBody = !request->Fields().empty();
    if (t->hasBody) t->body = HttpRequest::EncodeForm(request->Fields());
    t->timeoutMs = ToCurlMillis(request->Timeout());
    t->connectTimeoutMs = ToCurlMillis(request->ConnectTimeout());
    if (t->timeoutMs > 0 && (t->connectTimeoutMs == 0 || t->connectTimeoutMs > t->timeoutMs))
        t->connectTimeoutMs = t->timeoutMs;
    t->proxy = g_proxy;
    t->maxBody = g_maxResponseBytes;
    t->connectedFlag = std::make_shared<std::atomic<bool>>(false);
    request->m_connected = t->connectedFlag;
    if (request->HasProgressCallback()) t->progress = std::make_shared<ProgressShared>();
    t->sink = request->Sink();
    t->gate = request->Gate();
    t->lane = request->Lane() % kLanes;
    if (t->gate) t->gate->m_lane.store(t->lane);
    EnsureEngine(t->lane).Submit(std::move(t));
}

void HttpClient::Cancel(const HttpRequest& request) {
    if (auto& engine = TheEngine(request.Lane() % kLanes)) engine->Cancel(request.m_id);
}

}  // namespace brimble::http
