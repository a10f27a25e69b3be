#pragma once
// A tiny tmpfs mounted at a folder, so that writes fail with a full disk also as root (a
// read-only folder does not stop root). Without the right to mount, Mounted() is false and
// the test skips.
#include <sys/mount.h>

#include <filesystem>
#include <string>

namespace brimble::testing {

class TinyDisk {
public:
    explicit TinyDisk(const std::string& path, const char* size = "size=64k") : m_path(path) {
        std::filesystem::create_directories(path);
        m_mounted = ::mount("tmpfs", path.c_str(), "tmpfs", 0, size) == 0;
    }
    ~TinyDisk() {
        if (m_mounted) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    TinyDisk(const TinyDisk&) = delete;
    TinyDisk& operator=(const TinyDisk&) = delete;
    bool Mounted() const { return m_mounted; }

private:
    std::string m_path;
    bool m_mounted = false;
};

}  // namespace brimble::testing
