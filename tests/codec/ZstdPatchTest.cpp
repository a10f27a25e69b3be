// Patches of a file against its previous version: they give the new bytes exactly, are
// small when little changed, and every kind of damage is a PatchError rather than wrong
// bytes or a write past the room given.
#include <gtest/gtest.h>

#include <random>

#include "../platform/engine/TestBytes.h"
#include "codec/ZstdPatch.h"

namespace brimble::codec {
namespace {

using brimble::testing::RandomBytes;

TEST(ZstdPatchTest, GivesTheNewVersionFromTheOldInPiecesOfAnySize) {
    const std::string old = RandomBytes(600 * 1024, 1);
    std::string now = old;
    for (std::size_t at : {1000u, 300000u, 599000u}) now.replace(at, 500, RandomBytes(500, static_cast<unsigned>(at)));
    now += "a tail the old version lacks";
    const std::string patch = MakePatch(old, now, 3);
    EXPECT_LT(patch.size(), 8 * 1024u) << "three changed runs of 500 bytes";
    EXPECT_EQ(ApplyPatch(old, patch, now.size()), now);
    // Fed a byte at a time, then in uneven pieces.
    for (std::size_t piece : {std::size_t{1}, std::size_t{4097}}) {
        std::string out(now.size(), '\0');
        PatchDecoder decoder(old.data(), old.size(), out.data(), out.size());
        for (std::size_t at = 0; at < patch.size(); at += piece)
            decoder.Feed(patch.data() + at, std::min(piece, patch.size() - at));
        decoder.Finish();
        EXPECT_EQ(out, now) << piece;
    }
    // Empty versions either side.
    EXPECT_EQ(ApplyPatch("", MakePatch("", now, 3), now.size()), now);
    EXPECT_EQ(ApplyPatch(old, MakePatch(old, "", 3), 0), "");
}

TEST(ZstdPatchTest, DamageIsAnErrorNotWrongBytes) {
    const std::string old = RandomBytes(200 * 1024, 2);
    std::string now = old;
    now[5000] ^= 1;
    const std::string patch = MakePatch(old, now, 3);
    std::string otherOld = old;
    otherOld[100000] ^= 1;
    std::string flipped = patch;
    flipped[flipped.size() / 2] ^= 0x40;
    struct Case {
        const char* what;
        std::string old, patch;
        std::size_t size;
    };
    const Case cases[] = {
        {"a byte of the patch changed", old, flipped, now.size()},
        {"cut short", old, patch.substr(0, patch.size() - 3), now.size()},
        {"bytes after its end", old, patch + "x", now.size()},
        {"room for fewer bytes", old, patch, now.size() - 1},
        {"room for more bytes", old, patch, now.size() + 1},
        {"another old version (its checksum fails)", otherOld, patch, now.size()},
        {"not a patch at all", old, "plain text, not a frame", now.size()},
        {"empty", old, "", now.size()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_THROW(ApplyPatch(c.old, c.patch, c.size), PatchError);
    }
}

}  // namespace
}  // namespace brimble::codec
