#pragma once
// BeneathFolder: file operations on paths beneath one folder (the data folder) that never
// follow a symbolic link, neither on the way nor at the end, and never leave the folder.
//
// The folder itself is opened once as it is named (it may itself be a link to a folder: the
// data root is the caller's choice). Every path below it is resolved from there with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) where the kernel has it, else by opening
// one component after the other with O_NOFOLLOW. A link found on the way or at the end is
// reported (ELOOP), never followed: what stands behind it, inside or outside the folder, is
// not read, written or removed. The caller treats it as damage (a download replaces it).
//
// Paths are relative with "/" separators and no ".", ".." or empty segments (IndexFile's
// CheckPath); others are refused with EINVAL. Safe to use from several threads at once.
#include <string>
#include <system_error>

namespace brimble {

class BeneathFolder {
public:
    // What stands at a path, looked at without following links.
    enum class Kind {
        Missing,  // nothing there
        File,     // a regular file
        Folder,
        Link,     // a symbolic link (whatever it leads to)
        Other,    // a FIFO, socket or device
        Blocked,  // a folder on the way is a link or not a folder
    };

    // Opens `root`; when that fails every operation fails with the error of that open.
    explicit BeneathFolder(const std::string& root);
    ~BeneathFolder();
    BeneathFolder(const BeneathFolder&) = delete;
    BeneathFolder& operator=(const BeneathFolder&) = delete;

    const std::string& root() const { return m_root; }

    // A file descriptor for `relative` opened with `flags` (O_CLOEXEC added; `mode` for
    // O_CREAT), or -1 with errno: ELOOP when a link is on the way or at the end, ENOTDIR
    // when a file stands where a folder belongs, ENOENT when something is missing.
    int Open(const std::string& relative, int flags, unsigned mode = 0) const;
    Kind StatusOf(const std::string& relative) const;
    // Removes the file, link or other non-folder at `relative` (a link itself, never what it
    // leads to). True when something was removed; false with `ec` empty when nothing was
    // there or the path is blocked by a link or a file on the way (nothing is removed then),
    // or with `ec` set when the removal failed or a folder stands there.
    bool RemoveFile(const std::string& relative, std::error_code& ec) const;

    // Tests: false makes every resolution take the component walk, as on a kernel without
    // openat2.
    static void UseOpenat2(bool use);

private:
    // Whether `relative` can be resolved here at all (the root opened, a plain relative
    // path); false with errno set.
    bool Resolvable(const std::string& relative) const;
    // The folder that holds `relative`, opened beneath the root, and the last segment.
    int OpenParent(const std::string& relative, std::string& name) const;

    std::string m_root;
    int m_fd = -1;
    int m_openError = 0;
};

}  // namespace brimble
