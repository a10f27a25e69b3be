#pragma once
// Patches for players of the previous version (brimble-pack --patches-from OLD_SERVER_DIR).
// For each file an index lists that changed since the old server folder, is at least the
// minimum size, and whose old copy there still has the old index's digest, the packer makes a
// patch from the old bytes to the new ones (codec/ZstdPatch.h), checks that it gives the new
// bytes, and keeps it when it is smaller than the given fraction of the file. The patches go
// to "patches/OLDMD5-NEWMD5.patch" beside the index and are listed in INDEX.patches
// (resources/PatchList.h); an index without patches gets no list. An index that did not
// change at all keeps the old folder's patch list and patches (a publish of the same source
// again still serves the players of the version before).
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "resources/PatchList.h"

namespace brimble::tools {

struct PatchOptions {
    std::string from;  // the old server folder (Pack: the folder holding the postfix; MakePatches: the
                       // postfix folder in it), or empty: none
    // Files below this size are always fetched whole. The host asks for a patch list only
    // when a file of at least kPatchMinSizeFloor differs, so no smaller minimum is taken.
    std::int64_t minSize = 256 * 1024;
    double maxFraction = 0.5;  // a patch is kept only when smaller than this part of the file
    // The zstd level: above about 12 the time grows fast for large files, and the levels of
    // the slowest match finders stopped finding the old version in a 100 MiB file.
    int level = 9;
};
inline constexpr std::int64_t kPatchMinSizeFloor = 64 * 1024;
// The folder of the patches beside the indexes.
inline constexpr const char* kPatchFolder = "patches/";

struct MadePatches {
    std::map<std::string, std::string> lists;  // index name -> its patch list text
    std::map<std::string, std::string> files;  // tree path (with the prefix) -> patch bytes
    std::vector<std::string> notes;            // files not patched and why, "data/x.bin: ..."
};

// `serverFiles`: the new server tree by path below the postfix (the indexes included).
// An old folder that does not exist gives no patches. Throws PackError for a minimum below
// kPatchMinSizeFloor.
MadePatches MakePatches(const std::map<std::string, std::string>& serverFiles, const PatchOptions& options);

}  // namespace brimble::tools
