// Patch lists as the resource server gives them: every accepted entry is usable as it
// stands (a path the update may write, digests, a patch file name safe in a URL, a positive
// size) and reads back the same from its own line; a line is either used or named.
#include "FuzzInput.h"
#include "resources/IndexFile.h"
#include "resources/PatchList.h"

using brimble::PatchList;

namespace {

bool IsDigest(const std::string& d) {
    return d.size() == 32 && d.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = brimble::fuzz::AsText(data, size);
    const PatchList::Parsed parsed = PatchList::Parse(text);
    for (const brimble::PatchEntry& e : parsed.entries) {
        if (!brimble::IndexFile::CheckPath(e.path).empty()) brimble::fuzz::Fail("accepted path fails CheckPath: " + e.path);
        if (!PatchList::CheckPatchFile(e.patchFile).empty() || e.patchFile.find_first_of("?#%:\\ ") != std::string::npos)
            brimble::fuzz::Fail("accepted patch file is not a plain relative path: " + e.patchFile);
        if (!IsDigest(e.oldDigest) || !IsDigest(e.newDigest) || !IsDigest(e.patchDigest))
            brimble::fuzz::Fail("accepted a digest that is not 32 lower-case hex digits");
        if (e.oldDigest == e.newDigest) brimble::fuzz::Fail("accepted a patch from a version to itself");
        if (e.patchSize < 1) brimble::fuzz::Fail("accepted a patch size below 1");
        if (e.line < 1) brimble::fuzz::Fail("line number below 1");
        const PatchList::Parsed again = PatchList::Parse(PatchList::Line(e));
        if (again.entries.size() != 1 || !again.rejected.empty() || PatchList::Line(again.entries[0]) != PatchList::Line(e))
            brimble::fuzz::Fail("an accepted entry does not read back from its own line");
    }
    for (const std::string& why : parsed.rejected)
        if (why.rfind("line ", 0) != 0) brimble::fuzz::Fail("a rejection does not name its line: " + why);
    return 0;
}
