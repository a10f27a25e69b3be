// The patch list beside an index: good lines kept in order, every bad line named and unused.
#include <gtest/gtest.h>

#include "resources/PatchList.h"

namespace brimble {
namespace {

// Three different digests of 32 lowercase hex digits. They must differ, since a line whose old and
// new digests are equal is rejected.
constexpr const char* kOld = "0123456789abcdef0123456789abcdef";
constexpr const char* kNew = "fedcba9876543210fedcba9876543210";
constexpr const char* kPatch = "00112233445566778899aabbccddeeff";

// Joins the six fields in the order the parser expects. The size is text too, so that values such
// as "-4" or " 4" can be put into a line.
std::string LineOf(const std::string& path, const std::string& old, const std::string& now, const std::string& file,
                   const std::string& digest, const std::string& size) {
    return path + "|" + old + "|" + now + "|" + file + "|" + digest + "|" + size;
}

TEST(PatchListTest, ReadsGoodLinesAndNamesBadOnes) {
    const std::string good = LineOf("data/big.bin", kOld, kNew, "patches/a-b.patch", kPatch, "1048576");
    const std::string text = "# a comment\n" + good + "\r\n\n" + LineOf("lua/x.lua", kNew, kOld, "p/x_1.patch", kPatch, "7");
    const auto parsed = PatchList::Parse(text);
    ASSERT_EQ(parsed.entries.size(), 2u) << ::testing::PrintToString(parsed.rejected);
    EXPECT_TRUE(parsed.rejected.empty());
    EXPECT_EQ(parsed.entries[0].path, "data/big.bin");
    EXPECT_EQ(parsed.entries[0].oldDigest, kOld);
    EXPECT_EQ(parsed.entries[0].newDigest, kNew);
    EXPECT_EQ(parsed.entries[0].patchFile, "patches/a-b.patch");
    EXPECT_EQ(parsed.entries[0].patchDigest, kPatch);
    EXPECT_EQ(parsed.entries[0].patchSize, 1048576);
    EXPECT_EQ(parsed.entries[0].line, 2);
    EXPECT_EQ(parsed.entries[1].line, 4);
    // Line undoes Parse: it gives back the same text without the line ending, so the carriage
    // return was not taken into the size field.
    EXPECT_EQ(PatchList::Line(parsed.entries[0]), good);

    struct Case {
        // `why` is only the start of the reason, without the "line N: " in front.
        std::string line, why;
    };
    // Apart from the two rows with a wrong number of fields, each row spoils one field of an
    // otherwise good line, so the reason given can only come from that field. The last size has 20
    // digits, more than a signed 64-bit number can hold.
    const Case bad[] = {
        {"data/big.bin|" + std::string(kOld) + "|" + kNew, "has 3 fields, not 6"},
        {good + "|extra", "has 7 fields, not 6"},
        {LineOf("../escape", kOld, kNew, "p.patch", kPatch, "1"), "path: "},
        {LineOf("/abs", kOld, kNew, "p.patch", kPatch, "1"), "path: "},
        {LineOf("a", "0123456789ABCDEF0123456789abcdef", kNew, "p.patch", kPatch, "1"), "the old digest"},
        {LineOf("a", kOld, "short", "p.patch", kPatch, "1"), "the new digest"},
        {LineOf("a", kOld, kOld, "p.patch", kPatch, "1"), "the old and new digests are the same"},
        {LineOf("a", kOld, kNew, "p.patch?x=1", kPatch, "1"), "patch file: holds a character"},
        {LineOf("a", kOld, kNew, "p%2e.patch", kPatch, "1"), "patch file: holds a character"},
        {LineOf("a", kOld, kNew, "../p.patch", kPatch, "1"), "patch file: "},
        {LineOf("a", kOld, kNew, "", kPatch, "1"), "patch file: "},
        {LineOf("a", kOld, kNew, "p.patch", "", "1"), "the patch digest"},
        {LineOf("a", kOld, kNew, "p.patch", kPatch, "0"), "the patch size"},
        {LineOf("a", kOld, kNew, "p.patch", kPatch, "-4"), "the patch size"},
        {LineOf("a", kOld, kNew, "p.patch", kPatch, " 4"), "the patch size"},
        {LineOf("a", kOld, kNew, "p.patch", kPatch, "99999999999999999999"), "the patch size"},
    };
    for (const Case& c : bad) {
        SCOPED_TRACE(c.line);
        const auto one = PatchList::Parse("\n" + c.line + "\n" + good);
        ASSERT_EQ(one.rejected.size(), 1u);
        // rfind with position 0 matches only at the start of the message, so the line number and
        // the reason must both come first.
        EXPECT_EQ(one.rejected[0].rfind("line 2: " + c.why, 0), 0u) << one.rejected[0];
        ASSERT_EQ(one.entries.size(), 1u) << "the good line after it is still read";
        EXPECT_EQ(one.entries[0].path, "data/big.bin");
    }
}

}  // namespace
}  // namespace brimble
