#include "resources/UpdatePatches.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "codec/ZstdPatch.h"
#include "platform/engine/Log.h"
#include "resources/AtomicFile.h"
#include "resources/BeneathFolder.h"

namespace brimble {

using engine::Log;

namespace {

// Kept names differ between runs too, so a killed run's leftover is never taken for a copy
// of this one.
std::uint64_t NextSerial() {
    static std::atomic<std::uint64_t> serial{std::random_device{}() * 1000003ull};
    return ++serial;
}

}  // namespace

KeptCopy::~KeptCopy() {
    if (::unlink(m_path.c_str()) != 0 && errno != ENOENT)
        Log::Warning("cannot remove the kept copy " + m_path + ": " + std::strerror(errno));
}

std::int64_t UpdatePatches::MaxFileSize() { return static_cast<std::int64_t>(codec::kPatchMaxFileSize); }

bool UpdatePatches::KeepAside(const std::string& path, const std::string& localDigest, std::int64_t listedSize) {
    // Looked at without following a link, as the comparison read it.
    const int fd = BeneathFolder(m_data).Open(path, O_RDONLY | O_NOFOLLOW);
    struct stat st {};
    const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (fd >= 0) ::close(fd);
    if (!regular) return false;
    const std::int64_t localSize = st.st_size;
    if (localSize < kMinFileSize || listedSize < kMinFileSize || localSize > MaxFileSize() || listedSize > MaxFileSize() ||
        m_kept.count(path))
        return false;
    const std::size_t slash = path.rfind('/');
    const std::string kept = m_data + (slash == std::string::npos ? "" : path.substr(0, slash + 1)) + "~keep." +
                             std::to_string(NextSerial()) + std::string(AtomicFile::TempSuffix);
    if (std::rename((m_data + path).c_str(), kept.c_str()) != 0) {
        Log::Warning("cannot keep " + path + " aside for a patch: " + std::strerror(errno));
        return false;
    }
    m_kept[path] = std::make_shared<KeptCopy>(kept, localDigest);
    return true;
}

std::vector<std::string> UpdatePatches::KeptPaths() const {
    std::vector<std::string> out;
    for (const auto& [path, kept] : m_kept) out.push_back(kept->path());
    for (const auto& [path, patch] : m_patches) out.push_back(patch.kept->path());
    return out;
}

void UpdatePatches::UseList(std::string_view text, const UpdateList& list, const std::string& listName) {
    const PatchList::Parsed parsed = PatchList::Parse(text);
    for (const std::string& why : parsed.rejected) Log::Warning("patch list " + listName + ": " + why + "; entry skipped");
    for (const PatchEntry& entry : parsed.entries) {
        auto kept = m_kept.find(entry.path);
        if (kept == m_kept.end() || kept->second->digest() != entry.oldDigest ||
            list.DigestOf(entry.path) != entry.newDigest)
            continue;
        m_patches[entry.path] = FilePatch{entry, kept->second, list.SizeOf(entry.path)};
    }
    // The copies no patch applies to are of no further use.
    m_kept.clear();
}

std::optional<FilePatch> UpdatePatches::Take(const std::string& path) {
    auto it = m_patches.find(path);
    if (it == m_patches.end()) return std::nullopt;
    FilePatch patch = std::move(it->second);
    m_patches.erase(it);
    return patch;
}

}  // namespace brimble
