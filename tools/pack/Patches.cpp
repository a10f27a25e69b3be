/*
 * Makes binary patches that lead from the files of an old server folder to those of the new server
 * tree, with a list of them for each index that has some. MakePatches handles the two indexes
 * separately: an unchanged index keeps its earlier patches through CarryOver, and a changed one is
 * compared entry by entry. Nothing is written to disk; the files, lists and notes go back to the
 * caller in MadePatches.
 */
#include "Patches.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unordered_map>

#include "FileText.h"
#include "Packer.h"
#include "codec/ZstdPatch.h"
#include "resources/FileDigest.h"
#include "resources/IndexFile.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

constexpr const char* kListHeader = "# path|old md5|new md5|patch file|patch md5|patch size\n";

// On failure `out` is left as it was and false is returned, so callers skip the file instead of
// taking it for an empty one.
bool ReadFile(const fs::path& file, std::string& out) {
    std::optional<std::string> text = ReadIfRegular(file);
    if (text) out = std::move(*text);
    return text.has_value();
}

// The old folder's patch list of an unchanged index, with the patches it names that are
// there with their listed digest and size.
void CarryOver(const fs::path& old, const std::string& index, MadePatches& made) {
    std::string text;
    if (!ReadFile(old / PatchList::NameFor(index), text)) return;
    std::string list;
    for (const PatchEntry& e : PatchList::Parse(text).entries) {
        std::string bytes;
        // The size is compared first, so the digest is computed only for a patch of the right
        // length.
        if (!ReadFile(old / e.patchFile, bytes) || static_cast<std::int64_t>(bytes.size()) != e.patchSize ||
            FileDigest::OfBytes(bytes) != e.patchDigest)
            continue;
        list += PatchList::Line(e) + "\n";
        made.files[e.patchFile] = std::move(bytes);
    }
    // When no patch survived there is no list at all, rather than one holding only the header.
    if (!list.empty()) made.lists[index] = kListHeader + list;
}

}  // namespace

MadePatches MakePatches(const std::map<std::string, std::string>& serverFiles, const PatchOptions& options) {
    MadePatches made;
    if (options.from.empty()) return made;
    if (options.minSize < kPatchMinSizeFloor)
        throw PackError("the patch minimum size must be at least " + std::to_string(kPatchMinSizeFloor) + " bytes");
    const fs::path old(options.from);
    std::error_code ec;
    if (!fs::is_directory(old, ec)) return made;  // no files under this postfix before

    for (const char* index : {"gamelaunchfiles.dat", "gamefiles.dat"}) {
        auto now = serverFiles.find(index);
        std::string oldText;
        if (now == serverFiles.end() || !ReadFile(old / index, oldText)) continue;
        // Equal index text means equal digests, so there is nothing new to patch, but the earlier
        // patches still lead to the current bytes and are kept.
        if (oldText == now->second) {
            CarryOver(old, index, made);
            continue;
        }
        std::unordered_map<std::string, IndexEntry> before;
        // Holds only the old entries of this same index; a file that moved from one index to the
        // other is not found and gets no patch.
        for (IndexEntry& e : IndexFile::Parse(oldText).entries) before[e.path] = std::move(e);
        std::string list;
        for (const IndexEntry& entry : IndexFile::Parse(now->second).entries) {
            auto was = before.find(entry.path);
            // New, unchanged and small files are passed over without a note; the cases below leave
            // one.
            if (was == before.end() || was->second.digest == entry.digest || entry.size < options.minSize) continue;
            const std::string& bytes = serverFiles.at(entry.path);
            const std::string skip = entry.path + ": no patch, ";
            std::string oldBytes;
            // A patch is listed by the old digest, so it must start from exactly the bytes that
            // digest stands for.
            if (!ReadFile(old / entry.path, oldBytes) || FileDigest::OfBytes(oldBytes) != was->second.digest) {
                made.notes.push_back(skip + "the old folder's copy is missing or not the one its index lists");
                continue;
            }
            if (oldBytes.size() > codec::kPatchMaxFileSize || bytes.size() > codec::kPatchMaxFileSize) {
                made.notes.push_back(skip + "larger than " + std::to_string(codec::kPatchMaxFileSize) + " bytes");
                continue;
            }
            std::string patch;
            try {
                patch = codec::MakePatch(oldBytes, bytes, options.level);
                // The patch is applied at once and compared with the new bytes, so one that does
                // not reproduce them stops the pack.
                if (codec::ApplyPatch(oldBytes, patch, bytes.size()) != bytes)
                    throw codec::PatchError("the patch does not give the new bytes");
            } catch (const codec::PatchError& e) {
                throw PackError("cannot make the patch of " + entry.path + ": " + e.what());
            }
            // With maxFraction 0.5 and a new file of 1000 bytes, a patch of 500 bytes is dropped
            // and one of 499 is kept.
            if (static_cast<double>(patch.size()) >= options.maxFraction * static_cast<double>(bytes.size())) {
                made.notes.push_back(skip + "its patch (" + std::to_string(patch.size()) + " bytes) would not save enough");
                continue;
            }
            PatchEntry e;
            e.path = entry.path;
            e.oldDigest = was->second.digest;
            e.newDigest = entry.digest;
            // Named by content rather than path, so two files with the same old and new bytes
            // share one patch file.
            e.patchFile = kPatchFolder + e.oldDigest + "-" + e.newDigest + ".patch";
            if (serverFiles.count(e.patchFile)) {
                made.notes.push_back(skip + "a game file is named " + e.patchFile);
                continue;
            }
            e.patchDigest = FileDigest::OfBytes(patch);
            e.patchSize = static_cast<std::int64_t>(patch.size());
            list += PatchList::Line(e) + "\n";
            made.files[e.patchFile] = std::move(patch);
        }
        if (list.empty()) continue;
        const std::string name = PatchList::NameFor(index);
        // A taken patch name costs only that one patch, but without its list no patch of this
        // index could be found, so this stops the pack.
        if (serverFiles.count(name)) throw PackError("a game file is named " + name + ", the name of the patch list");
        made.lists[index] = kListHeader + list;
    }
    return made;
}

}  // namespace brimble::tools
