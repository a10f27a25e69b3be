// The resource revision of the gate answer across publishes: raised when the server files
// change, kept when they do not, never below one published before.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "Packer.h"
#include "Revision.h"
#include "ToolsTestSupport.h"
#include "codec/DataDecode.h"
#include "platform/bundlewriter/BundleWriter.h"

namespace brimble::tooltest {
namespace {

// Handed to tools::Pack, which takes the bundle writer as a parameter.
void BuildBundle(const std::string& dir, const std::string& out) { engine::WriteBundle(dir, out); }

// The revision piece of each published server entry, in order.
std::vector<std::string> PublishedRevisions(const fs::path& server) {
    // The published answer is encrypted, so it has to be decrypted before it can be parsed as
    // JSON.
    const auto answer =
        nlohmann::json::parse(DataDecode::DecryptLuaProto(ReadFile(server / "Vendrel/ServerInfo"), false, kProtoKey));
    std::vector<std::string> out;
    for (const auto& entry : answer["ServerInfo"]["ServerList"]) {
        const std::string version = entry["GameVersion"];
        std::istringstream pieces(version);
        std::string piece;
        // The fourth read leaves the revision in piece: "1.0:1.5:1.6:327:extra" gives 1.0, 1.5,
        // 1.6 and then 327. What follows the revision is not read.
        for (int i = 0; i < 4; ++i) std::getline(pieces, piece, ':');
        out.push_back(piece);
    }
    return out;
}

// A sequence of publishes to one server output, each step changing the source first.
TEST(PublishRevisionTest, RaisedOnlyWhenTheServerFilesChange) {
    Scratch dir;
    const fs::path game = dir / "game", server = dir / "server";
    FixtureGame::Write(game);
    const auto settings = tools::LoadToolSettings(WriteTestSettings(dir / "settings.json").string());
    // Both revisions, 90 and 327, are below the 500 published by then, so the two entries have to
    // be lifted to it.
    const std::string twoEntries =
        R"({"ServerInfo": {"ServerList": [)"
        R"({"ServerKey": "ios", "Platform": "ios", "GameVersion": "1.0:1.5:1.6:90", "Resource": "res.test:res"},)"
        R"({"ServerKey": "android", "Platform": "android", "GameVersion": "1.0:1.5:1.6:327:extra", "Resource": "res.test:res"}]}})";
    // The same entries in the other order, one with an added text. Only the gate answer differs,
    // which must not count as a change of the server files.
    const std::string swapped =
        R"({"ServerInfo": {"ServerList": [)"
        R"({"ServerKey": "android", "Platform": "android", "GameVersion": "1.0:1.5:1.6:327:extra", "Resource": "res.test:res", "MaintainDesc": "soon"},)"
        R"({"ServerKey": "ios", "Platform": "ios", "GameVersion": "1.0:1.5:1.6:90", "Resource": "res.test:res"}]}})";
    struct Step {
        const char* what;
        std::function<void()> change;
        std::vector<std::string> revisions;  // as published, in the order of the source's entries
    };
    // The steps build on each other and cannot be reordered, since each starts from the source and
    // the server folder the last one left. The source stays at 327 while changes take the
    // published revision to 328, 329 and 330. The source's 500 then wins as the higher number, and
    // the last change raises both entries from 500 to 501, although the source says 327 and 90
    // again.
    const Step steps[] = {
        {"first publish keeps the source's revision", [] {}, {"327"}},
        {"the same source again", [] {}, {"327"}},
        {"a changed file", [&] { WriteFile(game / "files/data/a.txt", "alpha 2\n"); }, {"328"}},
        {"unchanged again: the published revision stays, not the source's", [] {}, {"328"}},
        {"a file added", [&] { WriteFile(game / "files/data/z.txt", "z\n"); }, {"329"}},
        {"a file removed", [&] { fs::remove(game / "files/data/z.txt"); }, {"330"}},
        {"a higher revision in the source wins",
         [&] {
             // The closing quote is part of the match, so only a revision that ends the version
             // string is found. If the fixture no longer held it, replace would throw instead of
             // leaving the step without effect.
             std::string gate = ReadFile(game / "gate.json");
             gate.replace(gate.find(":327\""), 5, ":500\"");
             WriteFile(game / "gate.json", gate);
         },
         {"500"}},
        {"a second entry with a lower revision is lifted to the published one",
         [&] { WriteFile(game / "gate.json", twoEntries); },
         {"500", "500"}},
        {"only the gate answer changed: revisions kept", [&] { WriteFile(game / "gate.json", swapped); }, {"500", "500"}},
        {"a changed overlay file raises both entries",
         [&] { WriteFile(game / "update/data/new.txt", "changed on the server\n"); },
         {"501", "501"}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        tools::PackOutputs outputs;
        // Neither a comparison nor a patch folder is set, so the earlier revision can come only
        // from the output folder itself.
        outputs.server = server.string();
        tools::Pack(game.string(), settings, outputs, BuildBundle);
        EXPECT_EQ(PublishedRevisions(server), step.revisions);
    }
    // The pieces after the revision are kept.
    EXPECT_NE(DataDecode::DecryptLuaProto(ReadFile(server / "Vendrel/ServerInfo"), false, kProtoKey)
                  .find("\"1.0:1.5:1.6:501:extra\""),
              std::string::npos);
}

TEST(PublishRevisionTest, UnreadableOrLimitRevisions) {
    // Revision 7 is far from the limit used below, which makes it plain which side a result came
    // from.
    const std::string source = R"({"ServerInfo": {"ServerList": [{"GameVersion": "1.0:1.0:1.0:7"}]}})";
    // A published answer the packer cannot read leaves the source's revision.
    for (const char* published : {"", "not json", R"({"ServerInfo": 3})", R"({"ServerInfo": {"ServerList": [{}]}})",
                                  R"({"ServerInfo": {"ServerList": [{"GameVersion": "1.0:1.0:1.0:x"}]}})"}) {
        SCOPED_TRACE(published);
        // The third argument says that the server files changed. Even so the source comes back
        // exactly as it was, with 7 and not 8, because there is no published number to count up
        // from.
        EXPECT_EQ(tools::GateAnswerWithRevisions(source, published, true, nullptr), source);
    }
    const std::string atLimit = R"({"ServerInfo": {"ServerList": [{"GameVersion": "1.0:1.0:1.0:2147483647"}]}})";
    // Without a change the entry is lifted from 7 to the published 2147483647, the largest signed
    // 32-bit value, which is still allowed.
    EXPECT_EQ(tools::GateAnswerWithRevisions(source, atLimit, false, nullptr).find("2147483647") != std::string::npos, true);
    // With a change the next revision would be 2147483648, so the packer must stop with an error
    // and not wrap round to a lower number.
    EXPECT_THROW(tools::GateAnswerWithRevisions(source, atLimit, true, nullptr), tools::PackError);
}

}  // namespace
}  // namespace brimble::tooltest
