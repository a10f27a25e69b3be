#pragma once
// The resource revision of a publish. The host appends the gate answer's revision (the last
// piece of each server entry's GameVersion) to every file URL, so a cache in front of the
// resource server may keep one URL's bytes for ever only when each publish that changes the
// server's files also changes the revision. The packer therefore compares the new server
// tree with the one it replaces; when they differ, every entry's revision becomes at least
// the highest one published before plus one, and an unchanged publish keeps at least the
// highest one published. A revision in the source's gate answer above that stays as it is,
// so a team can still jump ahead; no entry ever goes back below a published revision.
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace brimble::tools {

// One server entry whose revision the publish set, by its ServerKey (or "entry N").
struct RevisionChange {
    std::string entry;
    long long from = 0;  // the source's revision
    long long to = 0;    // the revision published
};

// Whether `tree` (relative path -> bytes) differs from the published tree below
// `publishedDir`. Paths `ignored` accepts are left out on both sides (the gate answer, and
// the patches, whose names already tell their bytes apart). Files listed in an index of
// `tree` are compared through the index (its digest); every other file byte for byte. A
// missing published folder counts as differing.
bool ServerTreeDiffers(const std::map<std::string, std::string>& tree, const std::string& publishedDir,
                       const std::function<bool(const std::string&)>& ignored, const std::vector<std::string>& indexPaths);

// The source's gate answer (JSON text) with each server entry's revision set from the
// published answer (plain JSON text; empty, or one the packer cannot read, leaves the source's
// revisions): see above. Returns the source text unchanged when no revision changes. Throws
// PackError when the revision cannot be raised (the 32-bit limit).
std::string GateAnswerWithRevisions(const std::string& sourceGate, const std::string& publishedGate, bool changed,
                                    std::vector<RevisionChange>* changes);

}  // namespace brimble::tools
