#pragma once
// StagingFile: the file operations of the update pass's downloads, in one place. A download's
// bytes go to a staging file of its own until they are verified; only then is it renamed to
// the real name (Commit). Anything else removes the staging file (Discard), and only the
// download's own file.
//
// - Staging names are kPrefix + "." + a number + AtomicFile::TempSuffix. No index entry can
//   have such a name: names ending in the temporary suffix are refused (IndexFile::CheckPath).
// - A file whose folder the pass has made ready already (KnownFolders) is staged in that folder,
//   so its commit is a rename inside one folder; others are staged in the data folder's top
//   level (their folder is made only once their bytes are verified).
// - A large file (kResumableBytes or more in its index entry) has a staging file named after
//   its entry (path, digest and size) at the data folder's top level, beside a note of the
//   validator (ETag or Last-Modified) of the answer its bytes came from. A transfer that
//   breaks keeps both, and a later pass asks for the rest only (Range, If-Range); the whole
//   file is verified against the index digest before its rename either way.
// - Staging files left by a killed run are removed when the next pass starts (RemoveLeftovers),
//   except those of large files that the index still lists with the same digest and size.
// Safe to call from any thread for different files.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

class KnownFolders;

class StagingFile {
public:
    static constexpr const char* kPrefix = "~download";

    // Files from this size on keep their staging bytes for a later pass when a transfer breaks.
    static constexpr std::int64_t kResumableBytes = 4 << 20;

    // kPrefix + "." + `serial` + the temporary suffix.
    static std::string NameFor(std::uint64_t serial);
    static bool IsStagingName(std::string_view fileName);

    // The staging file of a large file's index entry, and the note of its validator (names in
    // the data folder's top level).
    struct Resumable {
        std::string staging, note;
    };
    static Resumable ResumableFor(const std::string& relative, const std::string& digest, std::int64_t size);
    // Adds both names of the entry to `held` when the entry is large enough to resume.
    static void AddHeld(std::vector<std::string>& held, const std::string& relative, const std::string& digest,
                        std::int64_t size);
    // What a staging file holds for a later pass: its length and the validator of the answer it
    // came from (empty when either is missing: nothing to resume).
    struct Held {
        std::int64_t length = 0;
        std::string validator;
    };
    static Held ReadHeld(const std::string& staging, const std::string& note);
    // Records `validator` for `note` (removes the note when it is empty). False on failure.
    static bool WriteNote(const std::string& note, const std::string& validator);

    // Creates a new staging file for `root` + `relative`: in the file's folder, under the name
    // of `fallback`, when `known` holds that folder (and it still exists), else at `fallback`.
    // Sets `path`; returns the descriptor, or -1 with errno set. A leftover of a killed run
    // under that name is replaced.
    static int Create(const std::string& fallback, const std::string& root, const std::string& relative,
                      const KnownFolders* known, std::string& path);

    // Renames the verified staging file `staging` to `root` + `relative`, making its place
    // ready (AtomicFile::CommitInto with `known`, else PrepareTarget and a rename). Throws
    // FileWriteError; `staging` is gone then.
    static void Commit(const std::string& staging, const std::string& root, const std::string& relative,
                       KnownFolders* known);

    // Removes the staging files and every other temporary file (AtomicFile::TempSuffix) under
    // `dataPath`, at any depth (left by a killed run or by stopped downloads), except the
    // top-level files named in `keep` and the files whose whole path `keep` holds (the copies
    // kept aside for a pass's patches).
    static void RemoveLeftovers(const std::string& dataPath, const std::vector<std::string>& keep = {});

    // A test's way into the moment between a verified body and its rename: called with the
    // relative path on the committing thread; it may wait, or throw FileWriteError to refuse
    // the commit. Set it before a pass starts.
    using CommitHook = std::function<void(const std::string& relative)>;
    static void SetCommitHook(CommitHook hook);
};

}  // namespace brimble
