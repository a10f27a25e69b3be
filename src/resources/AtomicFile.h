#pragma once
// AtomicFile: files written whole under a temporary name in the same folder and renamed into
// place, so that a crash or a full disk never leaves a half-written file under its real name.
//
// What it promises:
// - After Write or Copy returns, the target holds exactly the new bytes. When either throws,
//   the target is as it was before the call (or absent, if it was absent) and no temporary
//   file is left behind.
// - Failures to create, write or rename the target's file throw FileWriteError with the
//   target and the system's reason (for instance "No space left on device"). Failures to read
//   the source of a Copy throw FileReadError.
// - The temporary name is the target's name + TempSuffix; a temporary left by a killed
//   process is replaced by the next write of the same target.
// Safe to call from any thread for different targets.
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_set>

namespace brimble {

class FileWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class FileReadError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The folders (relative to one root) that a run of commits has already made ready, so that
// each further file of the same folders costs no status calls. "" stands for the root. Safe to
// share between threads. Knowledge can go stale (something removed a folder meanwhile):
// AtomicFile::CommitInto then falls back to the full check.
class KnownFolders {
public:
    bool Has(std::string_view folder) const;
    // Records `folder` and every folder above it, and the root.
    void AddWithParents(std::string_view folder);
    void Clear();

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    mutable std::mutex m_mutex;
    std::unordered_set<std::string, Hash, std::equal_to<>> m_folders;
};

class AtomicFile {
public:
    static constexpr std::string_view TempSuffix = ".~part";

    static void Write(const std::string& path, std::string_view bytes);
    static void Copy(const std::string& source, const std::string& target);

    // The two halves of Write, for callers that write first and decide later: WriteTemp
    // writes the temporary file and returns its name; Commit renames it into place; Discard
    // removes it.
    static std::string WriteTemp(const std::string& path, std::string_view bytes);
    static void Commit(const std::string& tempPath, const std::string& path);
    static void Discard(const std::string& tempPath) noexcept;

    // Creates the folder and its parents when missing; throws FileWriteError.
    static void MakeFolders(const std::string& folder);
    // Makes `root` + `relative` ready to be written as a file: `root` and every folder on the
    // way become real folders and nothing but a file stands at the path itself. Whatever is
    // in the way (a file or a link where a folder belongs, a folder where the file belongs)
    // is removed, inside `root` only; `root` itself is kept when it is a folder or a link to
    // one. `relative` must be a checked relative path (no "..", "." or empty segments).
    // Throws FileWriteError.
    static void PrepareTarget(const std::string& root, const std::string& relative);
    // Renames `tempPath` to `root` + `relative` after PrepareTarget. When `known` holds the
    // file's folder, the rename is tried at once; only when it fails (the place changed, or a
    // folder stands at the name) is the place checked and made ready and the rename tried
    // again. Throws FileWriteError (and removes `tempPath`) when that fails too.
    static void CommitInto(const std::string& tempPath, const std::string& root, const std::string& relative,
                           KnownFolders& known);
    // Makes `root` a folder: created when missing, replaced when something else is there.
    static void MakeRoot(const std::string& root);
    // The folder part of a path ("a/b/c.lua" -> "a/b"); empty when there is none.
    static std::string FolderOf(const std::string& path);
};

}  // namespace brimble
