#pragma once
// PatchList: the patches the resource server offers beside an index, in the text file
// INDEX.patches next to it ("gamefiles.dat.patches"). A patch turns one earlier version of a
// file into the version the index lists, so a player who has that earlier version fetches the
// patch instead of the whole file.
//
// The format: text, one patch a line, lines separated by line feeds (a carriage return before
// the line feed is allowed); empty lines and lines that begin with "#" are ignored. A line is
// six fields separated by "|":
//
//   path|old digest|new digest|patch file|patch digest|patch size
//
// - path: the file's path as its index lists it;
// - old digest: the MD5 (32 lower-case hexadecimal digits) of the version the patch applies to;
// - new digest: the MD5 of the version it gives (the index's digest of the path);
// - patch file: the patch's path on the resource server, relative to the index's folder, made
//   of letters, digits, ".", "_", "-" and "/" only, with the index path rules (no "..", not
//   absolute, no empty segment);
// - patch digest: the MD5 of the patch file;
// - patch size: its size in bytes, a decimal integer from 1 up.
//
// The patch itself is a zstd frame whose prefix is the old version (codec/ZstdPatch.h).
// brimble-pack --patches-from writes the list and the patches; a server without a list (404)
// offers none. Parse keeps the good lines and names each bad one; nothing in a bad line is
// used.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brimble {

struct PatchEntry {
    std::string path, oldDigest, newDigest, patchFile, patchDigest;
    std::int64_t patchSize = 0;
    int line = 0;  // counted from 1
};

class PatchList {
public:
    struct Parsed {
        std::vector<PatchEntry> entries;
        std::vector<std::string> rejected;  // "line N: why"
    };
    // The name of the list beside an index.
    static std::string NameFor(const std::string& indexName) { return indexName + ".patches"; }
    static Parsed Parse(std::string_view text);
    // One entry as its line (no line feed).
    static std::string Line(const PatchEntry& entry);
    // Empty when `file` may name a patch on the server, else the reason.
    static std::string CheckPatchFile(std::string_view file);
};

}  // namespace brimble
