// The packer's signing: a new key as its owner alone may read it, signature files beside the
// server side's indexes that the host's check accepts, a repeated pack giving the same bytes,
// and --diff naming the versions and warning where players would refuse the publish.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Packer.h"
#include "Signing.h"
#include "ToolsTestSupport.h"
#include "codec/Base64.h"
#include "codec/Ed25519.h"
#include "platform/bundlewriter/BundleWriter.h"
#include "resources/SignedIndex.h"

namespace brimble::tooltest {
namespace {

void Bundle(const std::string& dir, const std::string& out) { engine::WriteBundle(dir, out); }

std::string LastLine(const std::string& text) {
    std::string t = text;
    while (!t.empty() && t.back() == '\n') t.pop_back();
    return t.substr(t.rfind('\n') == std::string::npos ? 0 : t.rfind('\n') + 1);
}

class SigningTest : public ::testing::Test {
protected:
    void SetUp() override {
        FixtureGame::Write(dir / "game");
        settings = tools::LoadToolSettings(WriteTestSettings(dir / "settings.json").string());
        pem = codec::Ed25519::Generate().privatePem;
    }
    tools::PackResult Pack(const std::string& key, const fs::path& server, const fs::path& diff = {}) {
        tools::PackOutputs outputs;
        outputs.content = (dir / "content").string();
        outputs.server = server.string();
        outputs.diffAgainst = diff.string();
        outputs.signingKeyPem = key;
        return tools::Pack((dir / "game").string(), settings, outputs, Bundle);
    }
    Scratch dir;
    tools::ToolSettings settings;
    std::string pem;
};

TEST_F(SigningTest, NewKeyIsWrittenForItsOwnerOnlyAndNeverOverwritten) {
    const fs::path key = dir / "keys/publisher.pem";
    fs::create_directories(key.parent_path());
    // A umask that lets everyone read new files: the key is still its owner's alone.
    const auto made =
        RunProgram({"/bin/sh", "-c", "umask 000; exec '" + ToolPath("brimble-pack") + "' --new-key '" + key.string() + "'"});
    ASSERT_EQ(made.exitCode, 0) << made.output;
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string stored = ReadFile(key);
    EXPECT_EQ(LastLine(made.output), codec::Base64Encode(codec::Ed25519::PublicKeyOf(stored)))
        << "the last line printed is the public key for the settings file";

    const auto again = RunProgram({ToolPath("brimble-pack"), "--new-key", key.string()});
    EXPECT_EQ(again.exitCode, 1);
    EXPECT_NE(again.output.find("already exists; a key file is never overwritten"), std::string::npos) << again.output;
    EXPECT_EQ(ReadFile(key), stored);
    const auto mixed = RunProgram({ToolPath("brimble-pack"), (dir / "game").string(), "--new-key", (dir / "k2").string()});
    EXPECT_EQ(mixed.exitCode, 2);
    EXPECT_FALSE(fs::exists(dir / "k2"));
}

TEST_F(SigningTest, SignedPackPutsAnAcceptedSignatureBesideEachServerIndex) {
    const auto result = Pack(pem, dir / "server");
    EXPECT_EQ(result.signedVersion, 327) << "the gate answer's revision";
    const std::string publicKey = codec::Ed25519::PublicKeyOf(pem);
    for (const char* index : {"gamelaunchfiles.dat", "gamefiles.dat"}) {
        SCOPED_TRACE(index);
        const std::string sig = ReadFile(dir / "server/res" / (std::string(index) + ".sig"));
        const auto verdict = SignedIndex::Check({publicKey}, index, ReadFile(dir / "server/res" / index), sig, std::nullopt);
        EXPECT_TRUE(verdict.accepted) << verdict.fault;
        EXPECT_EQ(verdict.version, 327);
        EXPECT_FALSE(fs::exists(dir / "content" / (std::string(index) + ".sig")))
            << "packaged indexes are trusted as shipped";
    }
    // Reproducible: the next pack of the same source publishes the same signature bytes.
    const std::string before = ReadFile(dir / "server/res/gamefiles.dat.sig");
    Pack(pem, dir / "server");
    EXPECT_EQ(ReadFile(dir / "server/res/gamefiles.dat.sig"), before);

    // Without a key nothing is signed.
    Pack("", dir / "plain");
    EXPECT_FALSE(fs::exists(dir / "plain/res/gamefiles.dat.sig"));
}

// The version is the highest revision of the gate answer's entries, whichever platform
// a host has.
TEST_F(SigningTest, SignedVersionIsTheGateAnswersHighestRevision) {
    auto entry = [](const char* platform, const char* revision) {
        return std::string("{\"Platform\": \"") + platform + "\", \"GameVersion\": \"1.0:1.5:1.6:" + revision +
               "\", \"Resource\": \"res.test:res\"}";
    };
    auto gate = [](const std::string& entries) { return "{\"ServerInfo\": {\"ServerList\": [" + entries + "]}}"; };
    struct Case {
        std::string gate;
        std::int64_t version;
    };
    for (const Case& c : std::vector<Case>{{gate(entry("android", "327")), 327},
                                           {gate(entry("ios", "500") + "," + entry("android", "327")), 500},
                                           {gate(entry("ios", "41")), 41},
                                           {gate(""), 0},
                                           {"", 0}}) {
        SCOPED_TRACE(c.gate);
        EXPECT_EQ(tools::SignedVersionOf(c.gate), c.version);
    }
    EXPECT_THROW(tools::SignedVersionOf(gate(entry("android", "x"))), tools::PackError);
}

TEST_F(SigningTest, DiffNamesTheVersionsAndWarnsWherePlayersWouldRefuse) {
    // The old server was signed for 330; this source says 327.
    std::string gate = FixtureGame::kGateAnswer;
    gate.replace(gate.find(":327"), 4, ":330");
    WriteFile(dir / "game/gate.json", gate);
    Pack(pem, dir / "old");
    WriteFile(dir / "game/gate.json", FixtureGame::kGateAnswer);

    const auto lower = Pack(pem, dir / "new", dir / "old");
    EXPECT_NE(lower.signatureReport.find("gamefiles.dat.sig: version 330 -> 327; WARNING: lower than the old server's"),
              std::string::npos)
        << lower.signatureReport;
    const auto unsigned_ = Pack("", dir / "new2", dir / "old");
    EXPECT_NE(unsigned_.signatureReport.find("gamefiles.dat.sig: not signed; WARNING: the old server's index is signed"),
              std::string::npos)
        << unsigned_.signatureReport;
    const auto first = Pack(pem, dir / "new3", dir / "nothing-here");
    EXPECT_NE(first.signatureReport.find("gamefiles.dat.sig: version 327 (new)"), std::string::npos)
        << first.signatureReport;
}

TEST_F(SigningTest, ABadKeyFileIsRefusedByPackAndCheck) {
    WriteFile(dir / "bad.pem", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n");
    for (const auto& [file, message] :
         {std::pair{dir / "bad.pem", "the signing key " + (dir / "bad.pem").string() + ": not a PEM private key"},
          std::pair{dir / "missing.pem", "cannot read the signing key " + (dir / "missing.pem").string()}}) {
        SCOPED_TRACE(file);
        const auto packed =
            RunProgram({ToolPath("brimble-pack"), (dir / "game").string(), "--config", (dir / "settings.json").string(),
                        "--server", (dir / "server").string(), "--sign-key", file.string()});
        EXPECT_EQ(packed.exitCode, 1);
        EXPECT_NE(packed.output.find(message), std::string::npos) << packed.output;
        EXPECT_FALSE(fs::exists(dir / "server"));
        const auto checked =
            RunProgram({ToolPath("brimble-pack"), (dir / "game").string(), "--check", "--sign-key", file.string()});
        EXPECT_EQ(checked.exitCode, 1);
        EXPECT_NE(checked.output.find(message), std::string::npos) << checked.output;
    }
}

}  // namespace
}  // namespace brimble::tooltest
