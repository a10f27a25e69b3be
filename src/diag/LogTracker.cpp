#include "diag/LogTracker.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "platform/engine/Device.h"
#include "platform/engine/Paths.h"

namespace brimble {
namespace fs = std::filesystem;
namespace {

// Not recursive: code that holds it must not call GetErrorInfo, Clean or SaveLog, which lock it
// themselves.
std::mutex& FileMutex() {
    static std::mutex mutex;
    return mutex;
}

// An empty function means the real clock; OnLogMessageReceived tests for that before calling it.
std::function<std::time_t()>& TimeSource() {
    static std::function<std::time_t()> source;
    return source;
}

// EnableTracker and MaxSize as the main thread last published them, for records made on other
// threads: the fields themselves are plain members that the scripts and the settings write.
std::atomic<bool> g_enabled{true};
std::atomic<std::int32_t> g_maxSize{5120};
std::atomic<std::thread::id> g_mainThread{};

void Publish() {
    g_enabled.store(LogTracker::EnableTracker);
    g_maxSize.store(LogTracker::MaxSize);
}

}  // namespace

std::string LogTracker::LogPath() { return engine::Paths::DataRoot() + "/error.log"; }

std::int64_t LogTracker::GetCurrentSize() {
    const fs::path path = LogPath();
    if (!fs::exists(path)) return 0;
    return static_cast<std::int64_t>(fs::file_size(path));
}

bool LogTracker::HasErrorInfo() {
    const fs::path path = LogPath();
    return fs::exists(path) && fs::file_size(path) > 0;
}

bool LogTracker::CheckSize() {
    const fs::path path = LogPath();
    return fs::exists(path) && static_cast<std::int64_t>(fs::file_size(path)) >= MaxSize;
}

std::string LogTracker::GetErrorInfo() {
    std::lock_guard lock(FileMutex());
    const std::string path = LogPath();
    if (!fs::exists(path)) return {};
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
    std::string content;
    char chunk[8192];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) content.append(chunk, n);
    const bool failed = std::ferror(file) != 0;
    // Saved before fclose, which may overwrite errno, so that the exception gives the reason of
    // the failed read.
    const int error = errno;
    std::fclose(file);
    if (failed) throw std::runtime_error("cannot read " + path + ": " + std::strerror(error));
    return content;
}

void LogTracker::Clean() {
    std::lock_guard lock(FileMutex());
    fs::remove(LogPath());
}

void LogTracker::SetTimeSource(std::function<std::time_t()> now) { TimeSource() = std::move(now); }

// Uses localtime_r with its own buffer because records may come from several threads and localtime
// shares one result. With a four-digit year the text is 19 characters, well inside the 32-byte
// buffer.
std::string LogTracker::FormatTime(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%m/%d/%Y %H:%M:%S", &local);
    return text;
}

void LogTracker::OnLogMessageReceived(const std::string& condition, const std::string& stackTrace, engine::LogType type) {
    const bool onMainThread = std::this_thread::get_id() == g_mainThread.load();
    if (!(onMainThread ? EnableTracker : g_enabled.load())) return;
    if (type != engine::LogType::Error && type != engine::LogType::Assert && type != engine::LogType::Exception) return;
    try {
        const std::time_t now = TimeSource() ? TimeSource()() : std::time(nullptr);
        SaveLog(FormatTime(now) + "\n" + condition + stackTrace + "\n", onMainThread ? MaxSize : g_maxSize.load());
    } catch (...) {
        // Recording must never disturb the code that logged.
    }
}

void LogTracker::SaveLog(const std::string& info, std::int32_t maxSize) {
    std::lock_guard lock(FileMutex());
    try {
        const std::string path = LogPath();
        std::error_code ec;
        std::uintmax_t size = fs::file_size(path, ec);
        if (ec) size = 0;
        const bool append = size < static_cast<std::uintmax_t>(std::max<std::int32_t>(maxSize, 0));
        std::FILE* file = std::fopen(path.c_str(), append ? "ab" : "wb");
        if (!file) return;
        if (size == 0) {
            const std::string header =
                "device name: " + engine::Device::Name() + "; device model: " + engine::Device::Model() + "\n";
            std::fwrite(header.data(), 1, header.size(), file);
        }
        std::fwrite(info.data(), 1, info.size(), file);
        std::fflush(file);
        std::fclose(file);
    } catch (...) {
        // A failed write loses the record silently.
    }
}

void LogTracker::Start() {
    g_mainThread.store(std::this_thread::get_id());
    Publish();
    m_subscription = engine::Log::Subscribe(&LogTracker::OnLogMessageReceived);
}

void LogTracker::Update() { Publish(); }

// 0 means no subscription, so a component destroyed before Start unsubscribes nothing.
void LogTracker::OnDestroy() {
    if (m_subscription) engine::Log::Unsubscribe(m_subscription);
    m_subscription = 0;
}

}  // namespace brimble
