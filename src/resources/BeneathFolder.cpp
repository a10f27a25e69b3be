#include "resources/BeneathFolder.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string_view>

namespace brimble {
namespace {

// Whether openat2 is tried: cleared for good once the kernel says it has none.
std::atomic<bool> g_openat2{true};

// Keeps errno across the close of a descriptor.
void CloseKeepingErrno(int fd) {
    const int saved = errno;
    ::close(fd);
    errno = saved;
}

// A relative path of plain segments: no leading "/", no "", "." or ".." segment.
bool PlainRelative(std::string_view path) {
    if (path.empty() || path.front() == '/') return false;
    for (std::size_t start = 0;;) {
        const std::size_t slash = path.find('/', start);
        const std::string_view segment = path.substr(start, slash == std::string_view::npos ? path.npos : slash - start);
        if (segment.empty() || segment == "." || segment == "..") return false;
        if (slash == std::string_view::npos) return true;
        start = slash + 1;
    }
}

#ifdef SYS_openat2
// -1 with errno ENOSYS when the kernel has no openat2.
int OpenWithResolve(int root, const std::string& relative, int flags, unsigned mode) {
    open_how how{};
    how.flags = static_cast<unsigned long long>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int attempt = 0;; ++attempt) {
        const long fd = ::syscall(SYS_openat2, root, relative.c_str(), &how, sizeof how);
        // EAGAIN: a rename elsewhere raced the resolution; it is safe to try again.
        if (fd >= 0 || errno != EAGAIN || attempt == 8) return static_cast<int>(fd);
    }
}
#endif

// One component after the other, each folder opened with O_NOFOLLOW: a link on the way
// fails with ELOOP, a file where a folder belongs with ENOTDIR.
int OpenByWalk(int root, const std::string& relative, int flags, unsigned mode) {
    int folder = root;
    std::size_t start = 0;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', start)) {
        const std::string segment = relative.substr(start, slash - start);
        const int next = ::openat(folder, segment.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOTDIR) {
            // A link there says ENOTDIR too (O_DIRECTORY wins): named as the link it is.
            struct stat st {};
            if (::fstatat(folder, segment.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                errno = ELOOP;
            else
                errno = ENOTDIR;
        }
        if (folder != root) CloseKeepingErrno(folder);
        if (next < 0) return -1;
        folder = next;
        start = slash + 1;
    }
    const int fd = ::openat(folder, relative.c_str() + start, flags | O_NOFOLLOW, static_cast<mode_t>(mode));
    if (folder != root) CloseKeepingErrno(folder);
    return fd;
}

}  // namespace

void BeneathFolder::UseOpenat2(bool use) { g_openat2.store(use); }

BeneathFolder::BeneathFolder(const std::string& root) : m_root(root) {
    m_fd = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) m_openError = errno;
}

BeneathFolder::~BeneathFolder() {
    if (m_fd >= 0) ::close(m_fd);
}

bool BeneathFolder::Resolvable(const std::string& relative) const {
    if (m_fd < 0) {
        errno = m_openError;
        return false;
    }
    if (!PlainRelative(relative)) {
        errno = EINVAL;
        return false;
    }
    return true;
}

int BeneathFolder::Open(const std::string& relative, int flags, unsigned mode) const {
    if (!Resolvable(relative)) return -1;
    flags |= O_CLOEXEC;
#ifdef SYS_openat2
    if (g_openat2.load(std::memory_order_relaxed)) {
        const int fd = OpenWithResolve(m_fd, relative, flags, mode);
        if (fd >= 0 || errno != ENOSYS) return fd;
        g_openat2.store(false);
    }
#endif
    return OpenByWalk(m_fd, relative, flags, mode);
}

int BeneathFolder::OpenParent(const std::string& relative, std::string& name) const {
    const std::size_t slash = relative.rfind('/');
    name = slash == std::string::npos ? relative : relative.substr(slash + 1);
    if (!Resolvable(relative)) return -1;
    if (slash == std::string::npos) return ::fcntl(m_fd, F_DUPFD_CLOEXEC, 0);
    return Open(relative.substr(0, slash), O_RDONLY | O_DIRECTORY);
}

BeneathFolder::Kind BeneathFolder::StatusOf(const std::string& relative) const {
    std::string name;
    const int parent = OpenParent(relative, name);
    if (parent < 0) return errno == ENOENT ? Kind::Missing : Kind::Blocked;
    struct stat st {};
    const int rc = ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW);
    CloseKeepingErrno(parent);
    if (rc != 0) return errno == ENOENT ? Kind::Missing : Kind::Blocked;
    if (S_ISLNK(st.st_mode)) return Kind::Link;
    if (S_ISDIR(st.st_mode)) return Kind::Folder;
    if (S_ISREG(st.st_mode)) return Kind::File;
    return Kind::Other;
}

bool BeneathFolder::RemoveFile(const std::string& relative, std::error_code& ec) const {
    ec.clear();
    std::string name;
    const int parent = OpenParent(relative, name);
    if (parent < 0) {
        if (errno != ENOENT && errno != ELOOP && errno != ENOTDIR) ec.assign(errno, std::generic_category());
        return false;
    }
    bool removed = false;
    if (::unlinkat(parent, name.c_str(), 0) == 0)
        removed = true;
    else if (errno != ENOENT)
        ec.assign(errno, std::generic_category());  // EISDIR (a folder stands there) among others
    ::close(parent);
    return removed;
}

}  // namespace brimble
