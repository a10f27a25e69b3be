/*
 * Creates, names, commits and cleans up the temporary files that downloads are written to. Create
 * opens a file either in the target's own folder or at a fallback path, and Commit later moves it
 * to its real name. Large files use names from ResumableFor instead, with ReadHeld and WriteNote
 * keeping the validator beside the bytes. The names AddHeld collects fit the keep list of
 * RemoveLeftovers, which deletes other temporary files. The only state shared between calls is the
 * commit hook.
 */
#include "resources/StagingFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "platform/engine/Log.h"
#include "resources/AtomicFile.h"

namespace fs = std::filesystem;

namespace brimble {

using engine::Log;

namespace {
// Returned by reference so that SetCommitHook replaces the very object Commit reads. No lock
// guards it, hence the rule to set it before a pass starts.
StagingFile::CommitHook& Hook() {
    static StagingFile::CommitHook hook;
    return hook;
}

// O_EXCL refuses an existing name, links included, so the bytes always go to a fresh file. There
// is one retry; if that fails too, its errno is left for the caller.
int CreateNew(const std::string& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        // A killed run's leftover of the same number: it is ours to replace.
        ::unlink(path.c_str());
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    }
    return fd;
}
}  // namespace

std::string StagingFile::NameFor(std::uint64_t serial) {
    return std::string(kPrefix) + "." + std::to_string(serial) + std::string(AtomicFile::TempSuffix);
}

// The part after the dot is not checked for digits, so the ".r..." names of ResumableFor match as
// well as the numbered ones.
bool StagingFile::IsStagingName(std::string_view fileName) {
    const std::string_view prefix = kPrefix;
    return fileName.size() > prefix.size() + 1 && fileName.starts_with(prefix) && fileName[prefix.size()] == '.' &&
           fileName.ends_with(AtomicFile::TempSuffix);
}

int StagingFile::Create(const std::string& fallback, const std::string& root, const std::string& relative,
                        const KnownFolders* known, std::string& path) {
    const std::size_t slash = relative.rfind('/');
    // For "a/b/c.dat" the folder looked up is "a/b". A file at the top level has no slash and goes
    // to the fallback.
    if (known && slash != std::string::npos && known->Has(std::string_view(relative).substr(0, slash))) {
        const std::size_t nameAt = fallback.rfind('/');
        path = root;
        path.append(relative, 0, slash + 1);
        path.append(fallback, nameAt == std::string::npos ? 0 : nameAt + 1);
        const int fd = CreateNew(path);
        // Only a vanished folder leads on to the fallback. Another error, such as a full disk,
        // would not be cured by moving, so it is returned with errno intact.
        if (fd >= 0 || (errno != ENOENT && errno != ENOTDIR)) return fd;
        // The folder went meanwhile: staged at the fallback; the commit makes its place again.
    }
    path = fallback;
    return CreateNew(path);
}

void StagingFile::Commit(const std::string& staging, const std::string& root, const std::string& relative,
                         KnownFolders* known) {
    if (const CommitHook& hook = Hook()) {
        try {
            hook(relative);
        } catch (...) {
            AtomicFile::Discard(staging);
            throw;
        }
    }
    if (known) {
        AtomicFile::CommitInto(staging, root, relative, *known);
        return;
    }
    // PrepareTarget knows nothing of the staging file, so it has to be discarded here before the
    // error goes on.
    try {
        AtomicFile::PrepareTarget(root, relative);
    } catch (...) {
        AtomicFile::Discard(staging);
        throw;
    }
    AtomicFile::Commit(staging, root + relative);
}

void StagingFile::AddHeld(std::vector<std::string>& held, const std::string& relative, const std::string& digest,
                          std::int64_t size) {
    if (size < kResumableBytes) return;
    Resumable names = ResumableFor(relative, digest, size);
    held.push_back(std::move(names.staging));
    held.push_back(std::move(names.note));
}

// Digest and size are part of the name, so an entry that changes gets a new staging file and never
// continues the old bytes. The key buffer holds 16 hex digits and the terminator.
StagingFile::Resumable StagingFile::ResumableFor(const std::string& relative, const std::string& digest, std::int64_t size) {
    // The path goes in as a stable hash (FNV-1a): it may be long and hold any characters.
    std::uint64_t hash = 14695981039346656037ull;
    for (unsigned char c : relative) hash = (hash ^ c) * 1099511628211ull;
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(hash));
    const std::string base = std::string(kPrefix) + ".r" + key + "." + digest + "." + std::to_string(size);
    return {base + std::string(AtomicFile::TempSuffix), base + ".note" + std::string(AtomicFile::TempSuffix)};
}

StagingFile::Held StagingFile::ReadHeld(const std::string& staging, const std::string& note) {
    Held held;
    struct stat st {};
    if (::lstat(staging.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return held;
    const int fd = ::open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return held;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    ::close(fd);
    // A full buffer may mean a cut validator, so a note must be at most 511 bytes to count. Both
    // fields are set only after this test, which leaves the result empty on every earlier return.
    if (n <= 0 || static_cast<std::size_t>(n) == sizeof buffer) return held;
    held.validator.assign(buffer, static_cast<std::size_t>(n));
    held.length = st.st_size;
    return held;
}

bool StagingFile::WriteNote(const std::string& note, const std::string& validator) {
    if (validator.empty()) return ::unlink(note.c_str()) == 0 || errno == ENOENT;
    const int fd = ::open(note.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    const bool written = ::write(fd, validator.data(), validator.size()) == static_cast<ssize_t>(validator.size());
    // The close comes first in the test so that the descriptor is released even after a short
    // write; an error reported by the close also counts as failure.
    return ::close(fd) == 0 && written;
}

void StagingFile::RemoveLeftovers(const std::string& dataPath, const std::vector<std::string>& keep) {
    // Every temporary file under the data folder, at any depth: a killed run leaves them
    // beside their targets too. Links to folders are not entered (they could lead outside).
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dataPath, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.ends_with(AtomicFile::TempSuffix)) continue;
        // Bare names in the keep list protect top-level files only; the next test compares whole
        // paths, spelled as the iterator builds them from dataPath.
        if (it.depth() == 0 && std::find(keep.begin(), keep.end(), name) != keep.end()) continue;
        if (std::find(keep.begin(), keep.end(), it->path().string()) != keep.end()) continue;
        std::error_code statusError;
        // is_directory follows links, so the second test lets a link to a folder through to the
        // removal, which takes the link and not its target. Real folders stay, whatever their
        // name.
        if (it->is_directory(statusError) && !it->is_symlink(statusError)) continue;
        std::error_code removeError;
        if (fs::remove(it->path(), removeError)) Log::Info("removed a temporary file left behind: " + it->path().string());
    }
}

void StagingFile::SetCommitHook(CommitHook hook) { Hook() = std::move(hook); }

}  // namespace brimble
