#include "resources/FileDigest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>

#include "platform/engine/Hex.h"
#include "resources/BeneathFolder.h"

namespace brimble {
namespace {

// Fetched once: looking the algorithm up per digest costs more than hashing a small file.
const EVP_MD* Md5() {
    static EVP_MD* md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}

struct CtxDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_MD_CTX, CtxDeleter>;

Ctx NewContext() {
    Ctx ctx(EVP_MD_CTX_new());
    if (!ctx || !Md5() || EVP_DigestInit_ex(ctx.get(), Md5(), nullptr) != 1)
        throw DigestError("MD5 is not available from the crypto library");
    return ctx;
}

std::string Finish(EVP_MD_CTX* ctx) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    if (EVP_DigestFinal_ex(ctx, md, &length) != 1) throw DigestError("MD5 could not be finished");
    return HexEncode(md, length);
}

std::string SystemError(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// Thrown for a path where no file is.
struct NoFile {};

// Opens a file to digest: a descriptor, or -1 with errno.
using Opener = std::function<int(const std::string& path, int flags)>;

int OpenPlain(const std::string& path, int flags) { return ::open(path.c_str(), flags); }

// One file, read in blocks into `buffer` (reused across the files of one thread).
std::string DigestFile(const std::string& path, EVP_MD_CTX* ctx, std::vector<unsigned char>& buffer, bool reportMissing,
                       const Opener& open = OpenPlain) {
    if (EVP_DigestInit_ex(ctx, Md5(), nullptr) != 1) throw DigestError("MD5 could not be started");
    // Non-blocking, so that a FIFO under a listed name cannot hang the pass.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        if (reportMissing && (errno == ENOENT || errno == ENOTDIR)) throw NoFile{};
        if (errno == ELOOP) throw DigestError("cannot open " + path + ": a symbolic link stands on its way");
        throw DigestError(SystemError("cannot open", path, errno));
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw DigestError(SystemError("cannot read", path, errno));
    if (reportMissing && S_ISDIR(st.st_mode)) throw NoFile{};
    if (!S_ISREG(st.st_mode)) throw DigestError("cannot read " + path + ": not a regular file");
    for (;;) {
        ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            throw DigestError(SystemError("cannot read", path, errno));
        }
        if (n == 0) break;
        EVP_DigestUpdate(ctx, buffer.data(), static_cast<size_t>(n));
    }
    return Finish(ctx);
}

constexpr size_t kBlock = 256 * 1024;

}  // namespace

FileDigest::Stream::Stream() : m_ctx(NewContext().release()) {}
FileDigest::Stream::~Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }
void FileDigest::Stream::Update(const void* data, std::size_t size) {
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, size);
}
std::string FileDigest::Stream::Finish() { return ::brimble::Finish(static_cast<EVP_MD_CTX*>(m_ctx)); }

std::string FileDigest::OfBytes(std::string_view bytes) {
    Ctx ctx = NewContext();
    EVP_DigestUpdate(ctx.get(), bytes.data(), bytes.size());
    return Finish(ctx.get());
}

std::string FileDigest::OfFile(const std::string& path) {
    Ctx ctx = NewContext();
    std::vector<unsigned char> buffer(kBlock);
    return DigestFile(path, ctx.get(), buffer, false);
}

namespace {
// A batch on threads of its own.
void RunOnOwnThreads(std::vector<std::function<void()>> tasks) {
    std::vector<std::thread> pool;
    for (std::size_t t = 1; t < tasks.size(); ++t) {
        try {
            pool.emplace_back(tasks[t]);
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the ones running share the rest
        }
    }
    // Each task takes paths until none is left, so the first one finishes the batch.
    if (!tasks.empty()) tasks[0]();
    for (auto& t : pool) t.join();
}

std::vector<FileDigest::Result> DigestAll(const std::vector<std::string>& paths, unsigned threads,
                                          const FileDigest::BatchRunner& runAll, const Opener& open);
}  // namespace

std::vector<FileDigest::Result> FileDigest::OfFiles(const std::vector<std::string>& paths, unsigned threads) {
    return DigestAll(paths, threads, RunOnOwnThreads, OpenPlain);
}

std::vector<FileDigest::Result> FileDigest::OfFiles(const std::vector<std::string>& paths, unsigned threads,
                                                    const BatchRunner& runAll) {
    return DigestAll(paths, threads, runAll, OpenPlain);
}

std::vector<FileDigest::Result> FileDigest::OfFilesBeneath(const BeneathFolder& folder,
                                                           const std::vector<std::string>& relatives, unsigned threads,
                                                           const BatchRunner& runAll) {
    return DigestAll(relatives, threads, runAll ? runAll : BatchRunner(RunOnOwnThreads),
                     [&folder](const std::string& relative, int flags) { return folder.Open(relative, flags); });
}

namespace {
std::vector<FileDigest::Result> DigestAll(const std::vector<std::string>& paths, unsigned threads,
                                          const FileDigest::BatchRunner& runAll, const Opener& open) {
    using Result = FileDigest::Result;
    std::vector<Result> results(paths.size());
    if (threads == 0) threads = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    // Below a few dozen files a thread costs more than it saves.
    threads = static_cast<unsigned>(std::min<size_t>(threads, (paths.size() + 31) / 32));
    std::atomic<size_t> next{0};
    // Each worker's context is made here, so that a failure to make one is reported to the
    // caller instead of ending a thread with an exception.
    std::vector<Ctx> contexts;
    for (unsigned t = 0; t < std::max(threads, 1u); ++t) contexts.push_back(NewContext());
    auto work = [&](EVP_MD_CTX* ctx) {
        std::vector<unsigned char> buffer(kBlock);
        for (size_t i = next.fetch_add(1); i < paths.size(); i = next.fetch_add(1)) {
            try {
                results[i].digest = DigestFile(paths[i], ctx, buffer, true, open);
            } catch (const NoFile&) {
                results[i].missing = true;
            } catch (const std::exception& e) {
                results[i].error = e.what();
            }
        }
    };
    if (contexts.size() == 1) {
        work(contexts[0].get());
        return results;
    }
    std::vector<std::function<void()>> tasks;
    for (auto& ctx : contexts) tasks.push_back([&work, raw = ctx.get()] { work(raw); });
    runAll(std::move(tasks));
    return results;
}

}  // namespace

}  // namespace brimble
