#pragma once
// UpdatePatches: the patches one update pass may use instead of whole files (PatchList.h).
//
// - While the update list is built, a local copy that differs from the index is normally
//   deleted. KeepAside renames it instead, in its folder, to a kept name ("~keep." + a number
//   + AtomicFile::TempSuffix), when it is large enough for a patch to be worth it: it is never
//   under its real name again, so a file that differs is still never used. Only then is the
//   patch list worth a request (HasKept): a pass with no such copy asks for none.
// - UseList matches the kept copies with the patch list: a copy whose digest is a listed
//   patch's old digest, for the index's new digest, keeps its patch; every other kept copy
//   goes at once.
// - Take hands the patch of a file to its download, with the kept copy, which is removed when
//   the last holder lets it go (the file is done, whichever way). What nobody took goes with
//   this object (the pass ended). A killed run's kept copies are temporary files, removed when
//   the next pass starts (StagingFile::RemoveLeftovers).
// Main thread only (a KeptCopy may be let go on any thread).
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "resources/PatchList.h"
#include "resources/UpdateList.h"

namespace brimble {

// A local copy kept aside under its kept name; removed with the last holder.
class KeptCopy {
public:
    KeptCopy(std::string path, std::string digest) : m_path(std::move(path)), m_digest(std::move(digest)) {}
    ~KeptCopy();
    KeptCopy(const KeptCopy&) = delete;
    KeptCopy& operator=(const KeptCopy&) = delete;
    const std::string& path() const { return m_path; }
    const std::string& digest() const { return m_digest; }

private:
    std::string m_path, m_digest;
};

struct FilePatch {
    PatchEntry entry;                // from the list: the patch file, its digest and size
    std::shared_ptr<KeptCopy> kept;  // the old version it applies to
    std::int64_t size = 0;           // the index's size of the new version
};

class UpdatePatches {
public:
    // Local copies smaller than this, and files listed smaller than this, are deleted as
    // before: a patch would save little. The packer makes no patch below it either.
    static constexpr std::int64_t kMinFileSize = 64 * 1024;
    // The largest file a patch is applied to (the patch decoder's limit).
    static std::int64_t MaxFileSize();

    explicit UpdatePatches(std::string dataFolder) : m_data(std::move(dataFolder)) {}

    // For a differing local copy of `path` with `localDigest`, the index listing
    // `listedSize`: renames it to a kept name and returns true, or returns false (the caller
    // deletes it).
    bool KeepAside(const std::string& path, const std::string& localDigest, std::int64_t listedSize);
    bool HasKept() const { return !m_kept.empty(); }
    // The kept names, for the clean-up of temporary files not to remove them.
    std::vector<std::string> KeptPaths() const;

    // The patch list text (empty when the server has none) against the update list.
    void UseList(std::string_view text, const UpdateList& list, const std::string& listName);
    // The patch of a listed file, once; nothing when it has none.
    std::optional<FilePatch> Take(const std::string& path);

private:
    std::string m_data;
    std::map<std::string, std::shared_ptr<KeptCopy>> m_kept;  // by path
    std::map<std::string, FilePatch> m_patches;               // by path, after UseList
};

}  // namespace brimble
