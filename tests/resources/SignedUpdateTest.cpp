// The update pass with signed indexes, through the frame loop against a loopback resource
// server: each refused answer is one log line naming its fault and a failed index download
// (the dialog here: no further address source), with nothing of the data folder deleted,
// replaced or downloaded; a good answer on the retry completes the phase and keeps its
// version with the stored index. Without keys nothing changes: no signature is asked for.
#include <gtest/gtest.h>

#include <filesystem>

#include "../platform/engine/TestFiles.h"
#include "GameManagerHarness.h"
#include "LocalServers.h"
#include "UpdatePassFixture.h"
#include "codec/Ed25519.h"
#include "config/ConfigDefaults.h"
#include "config/HintTexts.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "framework/Util.h"
#include "platform/engine/Log.h"
#include "platform/engine/MainThread.h"
#include "platform/engine/Paths.h"
#include "platform/engine/Prefs.h"
#include "platform/http/HttpClient.h"
#include "resources/IndexTrust.h"
#include "resources/SignedIndex.h"

namespace brimble {
namespace {

namespace fs = std::filesystem;
using codec::Ed25519;
using engine::Engine;
using engine::GameObject;
using testing::MessageLog;
using testing::ReadFile;
using testing::ResourceServer;
using testing::RunUntil;
using Files = std::vector<std::pair<std::string, std::string>>;

const std::string kLaunch = AppConst::LAUNCH_FILE_NAME;
const std::string kGame = AppConst::GAME_FILE_NAME;

class SignedUpdateTest : public testing::UpdatePassFixture {
protected:
    void Begin() override {
        UpdatePassFixture::Begin();
        ServerDirectory::SvnVersion = 9;
        IndexTrust::PublicKeys = {key.publicKey};
    }
    void End() override {
        UpdatePassFixture::End();
        IndexTrust::PublicKeys.clear();
    }

    // A data folder that is set up: the launch files of `launch`, whose stored index keeps
    // `accepted` as its signed version.
    void SetUpDataFolder(const Files& launch, std::int64_t accepted) const {
        fs::create_directories(Util::DataPath() + "lua");
        PutData(kLaunch, SignedIndex::StoredForm(testing::IndexOf(launch), accepted));
        PutData(kGame, "");
        for (auto& [path, bytes] : launch) PutData(path, bytes);
    }
    // The server's side of a phase, signed for `version` with `pem`.
    void Serve(const std::string& index, const Files& files, std::int64_t version, const std::string& pem) {
        const std::string text = testing::IndexOf(files);
        server.Put(index, text);
        server.Put(index + ".sig", SignedIndex::Write(index, version, text, pem));
        for (auto& [path, bytes] : files) server.Put(path, bytes);
    }

    const Ed25519::KeyPair key = Ed25519::Generate();
    const Ed25519::KeyPair otherKey = Ed25519::Generate();
};

// The stored launch index accepted version 8; the server offers version 9 with Main.lua
// changed and New.lua added. Each wrong answer is refused before anything is compared.
TEST_F(SignedUpdateTest, EachRefusedAnswerTakesTheDialogPathAndTheRetryCompletes) {
    const Files before = {{"lua/Main.lua", "main-v1"}};
    const Files after = {{"lua/Main.lua", "main-v2"}, {"lua/New.lua", "new"}};
    const std::string good = testing::IndexOf(after);
    struct Case {
        const char* what;
        std::function<void(ResourceServer&)> spoil;
        std::string fault;
        std::string dialog;
    };
    const std::vector<Case> cases = {
        {"a changed index byte", [&](ResourceServer& s) { s.Put(kLaunch, good.substr(0, good.size() - 2) + "4\n"); },
         "the index bytes are not the signed ones (SHA-256 differs)", ""},
        {"a signature by another key",
         [&](ResourceServer& s) { s.Put(kLaunch + ".sig", SignedIndex::Write(kLaunch, 9, good, otherKey.privatePem)); },
         "signature does not verify", ""},
        {"no signature file", [&](ResourceServer& s) { s.Status(kLaunch + ".sig", 404); }, "no signature file (404)",
         "Error code: 404"},
        {"a truncated signature file",
         [&](ResourceServer& s) {
             const std::string sig = SignedIndex::Write(kLaunch, 9, good, key.privatePem);
             s.Put(kLaunch + ".sig", sig.substr(0, sig.size() / 2));
         },
         "signature file refused: line 4 has no line feed at its end", ""},
        {"the other index's signature file",
         [&](ResourceServer& s) { s.Put(kLaunch + ".sig", SignedIndex::Write(kGame, 9, good, key.privatePem)); },
         "the signature file is for gamefiles.dat", ""},
        {"an older signed version",
         [&](ResourceServer& s) { s.Put(kLaunch + ".sig", SignedIndex::Write(kLaunch, 7, good, key.privatePem)); },
         "signed version 7 is older than the accepted version 8", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        SetUpDataFolder(before, 8);
        const std::string storedIndex = Data(kLaunch);
        Serve(kLaunch, after, 9, key.privatePem);
        c.spoil(server);
        Start();
        ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) > 0; }));
        EXPECT_EQ(LogCount(kLaunch + ": " + c.fault), 1);
        EXPECT_EQ(messages->Last(NotiConst::ERROR_MESSAGE)->body, "Resource Server:Download startup files," + c.dialog);
        // Nothing compared, deleted, replaced or downloaded.
        EXPECT_EQ(Data(kLaunch), storedIndex);
        EXPECT_EQ(Data("lua/Main.lua"), "main-v1");
        EXPECT_FALSE(HasData("lua/New.lua"));
        EXPECT_EQ(server.Count("lua/Main.lua") + server.Count("lua/New.lua"), 0);
        EXPECT_FALSE(Launched());
        EXPECT_EQ(gm->currentState(), ResourceState::DownloadLaunchFile);

        // The server answers well now: confirming the dialog completes the phase.
        server.Reset();
        Serve(kLaunch, after, 9, key.privatePem);
        const auto confirm = messages->Last(NotiConst::ERROR_MESSAGE)->confirm;
        ASSERT_TRUE(confirm);
        confirm();
        ASSERT_TRUE(RunUntil([this] { return Launched(); }));
        EXPECT_EQ(Data("lua/Main.lua"), "main-v2");
        EXPECT_EQ(Data("lua/New.lua"), "new");
        EXPECT_EQ(Data(kLaunch), SignedIndex::StoredForm(good, 9));
        EXPECT_EQ(LogCount(kLaunch + ": signed version 9 accepted"), 1);
    }
}

// The game index is checked the same way, with the game phase's dialog; the version kept
// is accepted again by the next pass (equal is no rollback).
TEST_F(SignedUpdateTest, GameIndexIsCheckedTooAndTheSameVersionPassesAgain) {
    SetUpDataFolder({{"lua/Main.lua", "main"}}, 9);
    Serve(kLaunch, {{"lua/Main.lua", "main"}}, 9, key.privatePem);
    const Files game = {{"lua/g.lua", "g"}};
    server.Put(kGame, testing::IndexOf(game));
    server.Put("lua/g.lua", "g");
    Start();
    ASSERT_TRUE(RunUntil([this] { return Launched(); }));
    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([this] { return messages->Count(NotiConst::ERROR_MESSAGE) > 0; }));
    EXPECT_EQ(messages->Last(NotiConst::ERROR_MESSAGE)->body, "Resource Server:Download game files,Error code: 404");
    EXPECT_EQ(LogCount(kGame + ": no signature file (404)"), 1);
    EXPECT_FALSE(HasData("lua/g.lua"));

    Serve(kGame, game, 9, key.privatePem);
    messages->Last(NotiConst::ERROR_MESSAGE)->confirm();
    ASSERT_TRUE(RunUntil([this] { return gm->currentState() == ResourceState::WaitFinish; }));
    EXPECT_EQ(Data("lua/g.lua"), "g");
    EXPECT_EQ(SignedIndex::AcceptedVersion(Data(kGame)), 9);

    gm->CheckExtractGameResource(nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(RunUntil([this] { return LogCount(kGame + ": signed version 9 accepted") == 2; }));
    ASSERT_TRUE(RunUntil([this] { return gm->currentState() == ResourceState::WaitFinish; }));
    EXPECT_EQ(messages->Count(NotiConst::ERROR_MESSAGE), 1);
}

TEST_F(SignedUpdateTest, WithoutKeysNoSignatureIsAskedForAndTheIndexIsStoredAsServed) {
    IndexTrust::PublicKeys.clear();
    fs::create_directories(Util::DataPath() + "lua");
    PutData(kLaunch, "");
    PutData(kGame, "");
    const Files launch = {{"lua/Main.lua", "main"}};
    server.Put(kLaunch, testing::IndexOf(launch));
    server.Put("lua/Main.lua", "main");
    Start();
    ASSERT_TRUE(RunUntil([this] { return Launched(); }));
    EXPECT_EQ(server.Count(kLaunch + ".sig"), 0);
    EXPECT_EQ(Data(kLaunch), testing::IndexOf(launch));
    EXPECT_EQ(Data("lua/Main.lua"), "main");
}

}  // namespace
}  // namespace brimble
