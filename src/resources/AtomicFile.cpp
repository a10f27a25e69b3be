/*
 * Replaces files whole: the bytes go to a temporary name beside the target, and a rename then puts
 * them in place, so a reader opening the target sees the old content or the new, not a
 * half-written mix. Write and Copy do both steps themselves, while WriteTemp leaves the second to
 * a later Commit, CommitInto or Discard by the caller. CommitInto also builds the folders below a
 * root, using KnownFolders to skip that work for places already checked. Failures are thrown as
 * FileWriteError or FileReadError, after the temporary file is removed.
 */
#include "resources/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace brimble {
namespace {

std::string Reason(int err) { return std::strerror(err); }

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() {
        if (m_fd >= 0) ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    // Lends the descriptor; ownership stays here, so callers must not close it.
    int get() const { return m_fd; }
    // Closes now, reporting the error (a delayed write error can surface here).
    int Close() {
        int rc = ::close(m_fd);
        // Forgotten even when close fails, so the destructor can't close the number again after
        // another open has reused it.
        m_fd = -1;
        return rc;
    }

private:
    int m_fd;
};

// write may take only part of the data: if 1000 bytes are asked and 600 taken, the next round
// starts at byte 600 with 400 left. Empty input writes nothing.
void WriteAll(int fd, const char* data, size_t size, const std::string& temp) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw FileWriteError("cannot write " + temp + ": " + Reason(errno));
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
}

int OpenTemp(const std::string& temp) {
    // Never written through a link left at the temporary name: the link itself goes first.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW;
    int fd = ::open(temp.c_str(), kFlags, 0644);
    // O_NOFOLLOW makes open fail with ELOOP on a link. One retry follows its removal; a second
    // failure is thrown.
    if (fd < 0 && errno == ELOOP && ::unlink(temp.c_str()) == 0) fd = ::open(temp.c_str(), kFlags, 0644);
    if (fd < 0) throw FileWriteError("cannot create " + temp + ": " + Reason(errno));
    return fd;
}

void CloseTemp(Fd& fd, const std::string& temp) {
    if (fd.Close() != 0) throw FileWriteError("cannot write " + temp + ": " + Reason(errno));
}

}  // namespace

std::string AtomicFile::FolderOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An empty folder, as FolderOf gives for a path without a slash, needs no making, and folders that
// already exist are no error.
void AtomicFile::MakeFolders(const std::string& folder) {
    if (folder.empty()) return;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) throw FileWriteError("cannot create folder " + folder + ": " + ec.message());
}

namespace {
namespace fs = std::filesystem;

// Removes a whole tree if the path is a folder, but only the link itself if it is a link.
void RemoveInTheWay(const fs::path& path) {
    std::error_code ec;
    fs::remove_all(path, ec);
    if (ec) throw FileWriteError("cannot remove " + path.string() + ", which stands in the way: " + ec.message());
}

// A folder of our own at `path`: links are not followed (one could lead out of the root).
void MakeRealFolder(const fs::path& path) {
    std::error_code ec;
    const fs::file_status st = fs::symlink_status(path, ec);
    if (fs::is_directory(st)) return;
    if (fs::exists(st) || fs::is_symlink(st)) RemoveInTheWay(path);
    // A false return without an error means the folder appeared since the check above, which is
    // fine.
    if (!fs::create_directory(path, ec) && ec)
        throw FileWriteError("cannot create folder " + path.string() + ": " + ec.message());
}
}  // namespace

void AtomicFile::MakeRoot(const std::string& root) {
    fs::path folder(root);
    if (!folder.has_filename()) folder = folder.parent_path();  // "data/" names "data"
    std::error_code ec;
    // This check follows links, so the root itself may be a link to a folder, unlike the folders
    // below it.
    if (fs::is_directory(folder, ec)) return;
    const fs::file_status st = fs::symlink_status(folder, ec);
    if (fs::exists(st) || fs::is_symlink(st)) RemoveInTheWay(folder);
    MakeFolders(folder.string());
}

// For root "data/" and relative "a/b/c.txt" this makes data, data/a and data/a/b in that order,
// then clears data/a/b/c.txt if it is a folder, since rename can't put a file over one. A link at
// that last name may stay: rename replaces the link, not what it points to.
void AtomicFile::PrepareTarget(const std::string& root, const std::string& relative) {
    MakeRoot(root);
    fs::path path(root);
    if (!path.has_filename()) path = path.parent_path();
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        path /= relative.substr(start, slash - start);
        MakeRealFolder(path);
        start = slash + 1;
    }
    path /= relative.substr(start);
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(path, ec))) RemoveInTheWay(path);
}

std::string AtomicFile::WriteTemp(const std::string& path, std::string_view bytes) {
    std::string temp = path + std::string(TempSuffix);
    try {
        Fd fd(OpenTemp(temp));
        WriteAll(fd.get(), bytes.data(), bytes.size(), temp);
        CloseTemp(fd, temp);
    } catch (...) {
        Discard(temp);
        throw;
    }
    return temp;
}

void AtomicFile::Commit(const std::string& tempPath, const std::string& path) {
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        // Saved first, because the unlink in Discard may overwrite errno.
        int err = errno;
        Discard(tempPath);
        throw FileWriteError("cannot replace " + path + ": " + Reason(err));
    }
}

bool KnownFolders::Has(std::string_view folder) const {
    std::lock_guard lock(m_mutex);
    return m_folders.find(folder) != m_folders.end();
}

void KnownFolders::AddWithParents(std::string_view folder) {
    std::lock_guard lock(m_mutex);
    // The empty name stands for the root itself; "a/b/c" then adds "a", "a/b" and "a/b/c".
    m_folders.emplace();
    for (std::size_t slash = folder.find('/'); slash != std::string_view::npos; slash = folder.find('/', slash + 1))
        m_folders.emplace(folder.substr(0, slash));
    if (!folder.empty()) m_folders.emplace(folder);
}

void KnownFolders::Clear() {
    std::lock_guard lock(m_mutex);
    m_folders.clear();
}

void AtomicFile::CommitInto(const std::string& tempPath, const std::string& root, const std::string& relative,
                            KnownFolders& known) {
    // Joined without a separator, so root must end in "/".
    const std::string target = root + relative;
    const std::size_t slash = relative.rfind('/');
    const std::string_view folder =
        slash == std::string::npos ? std::string_view() : std::string_view(relative).substr(0, slash);
    if (known.Has(folder)) {
        // A failure here keeps the temporary file, as the full path below tries the rename again.
        if (::rename(tempPath.c_str(), target.c_str()) == 0) return;
        known.Clear();  // the place is not what it was: check everything again
    }
    try {
        PrepareTarget(root, relative);
    } catch (...) {
        Discard(tempPath);
        throw;
    }
    Commit(tempPath, target);
    known.AddWithParents(folder);
}

// Runs inside catch blocks, so it reports nothing; a file already gone is no trouble.
void AtomicFile::Discard(const std::string& tempPath) noexcept { ::unlink(tempPath.c_str()); }

void AtomicFile::Write(const std::string& path, std::string_view bytes) { Commit(WriteTemp(path, bytes), path); }

void AtomicFile::Copy(const std::string& source, const std::string& target) {
    // O_NONBLOCK keeps the open from hanging on a pipe with no writer; the check on the open
    // descriptor then refuses whatever is not a regular file.
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (in.get() < 0) throw FileReadError("cannot open " + source + ": " + Reason(errno));
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) throw FileReadError("cannot read " + source + ": " + Reason(errno));
    if (!S_ISREG(st.st_mode)) throw FileReadError("cannot read " + source + ": not a regular file");

    std::string temp = target + std::string(TempSuffix);
    try {
        Fd out(OpenTemp(temp));
        std::vector<char> buffer(256 * 1024);
        for (;;) {
            ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
            if (n < 0) {
                if (errno == EINTR) continue;
                throw FileReadError("cannot read " + source + ": " + Reason(errno));
            }
            if (n == 0) break;
            WriteAll(out.get(), buffer.data(), static_cast<size_t>(n), temp);
        }
        CloseTemp(out, temp);
    } catch (...) {
        Discard(temp);
        throw;
    }
    Commit(temp, target);
}

}  // namespace brimble
