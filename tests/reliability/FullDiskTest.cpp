// A full disk (a small tmpfs holding the data root and the store) while extracting, while
// downloading, while storing the index and while saving the store: the failure is reported
// once ("IOErrorMessage" for the pass), nothing stored before is lost or half-written, and
// the pass completes once there is room again.
#include <sys/mount.h>

#include "PassFixture.h"

namespace brimble::reliability {
namespace {

class FullDiskTest : public PassFixture {
protected:
    // Mounts a tmpfs of `bytes` on the data root; false where mounting is not allowed.
    bool Shrink(std::size_t bytes) {
        if (::mount("tmpfs", root.c_str(), "tmpfs", 0, ("size=" + std::to_string(bytes)).c_str()) != 0) return false;
        m_mounted = true;
        return true;
    }
    // Gives the disk room again, keeping what is on it.
    void Grow() { ASSERT_EQ(::mount("tmpfs", root.c_str(), "tmpfs", MS_REMOUNT, "size=64m"), 0); }
    void TearDown() override {
        PassFixture::TearDown();  // nothing may hold the disk when it goes
        engine::Prefs::Close();
        Unmount();
    }
    void Unmount() {
        if (m_mounted) ::umount2(root.c_str(), MNT_DETACH);
        m_mounted = false;
    }
    // The store in the data root with something the player saved.
    void StoreSomething() {
        engine::Prefs::Open(root + "/prefs.sqlite3");
        engine::Prefs::SetString("player", "kept");
        ASSERT_TRUE(engine::Prefs::Save());
    }
    void ExpectStoreKept() {
        engine::Prefs::Close();
        EXPECT_EQ(StoreCheck(root + "/prefs.sqlite3"), "ok");
        engine::Prefs::Open(root + "/prefs.sqlite3");
        EXPECT_EQ(engine::Prefs::GetString("player"), "kept");
        engine::Prefs::Close();
    }

private:
    bool m_mounted = false;
};

constexpr std::size_t kDisk = 256 * 1024;

TEST_F(FullDiskTest, FullDiskStopsThePassOnceAndItCompletesWithRoom) {
    const std::string big = Pattern(400 * 1024, 3);
    // A launch index too large to store: one entry with a long ignored field.
    const std::string hugeIndex = testing::IndexOf({{"lua/keep.lua", "stored before"}, {"lua/a.lua", "a v2"}}) +
                                  "lua/b.lua|" + FileDigest::OfBytes("b v2") + "|4|" + std::string(400 * 1024, 'x') + "\n";
    struct Case {
        const char* name;
        bool extract;    // a first start: the files come from the package
        bool hugeIndex;  // the server's index is what does not fit
        bool largeFile;  // the large file is written off the main thread
    };
    const Case cases[] = {
        {"extraction", true, false, false},
        {"download", false, false, false},
        {"download of a file written off the main thread", false, false, true},
        {"storing the index", false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Restart();
        fs::remove_all(root);
        fs::remove_all(content);
        fs::create_directories(root);
        if (!Shrink(kDisk)) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk cases not run";
        StoreSomething();
        const std::string large = c.largeFile ? Pattern(GameManager::kOffThreadBytes * 2, 4) : big;
        const Files oldFiles = {{"lua/keep.lua", "stored before"}, {"lua/a.lua", "a v1"}};
        Files newFiles = {{"lua/keep.lua", "stored before"}, {"lua/a.lua", "a v2"}, {"lua/big.lua", large}};
        if (c.extract) {
            Package(newFiles);
            server.Put({}, AppConst::LAUNCH_FILE_NAME);
        } else {
            SetUpDataFolder(oldFiles);
            server.Put(newFiles, AppConst::LAUNCH_FILE_NAME);
            if (c.hugeIndex) {
                newFiles = {{"lua/keep.lua", "stored before"}, {"lua/a.lua", "a v2"}, {"lua/b.lua", "b v2"}};
                server.PutRaw(AppConst::LAUNCH_FILE_NAME, hugeIndex);
                server.PutRaw("lua/a.lua", "a v2");
                server.PutRaw("lua/b.lua", "b v2");
            }
        }
        const std::string storedIndex = ReadAll(data + AppConst::LAUNCH_FILE_NAME);
        Start();
        ASSERT_TRUE(testing::RunUntil([this] { return Messages(NotiConst::IO_ERROR_MESSAGE) > 0; }));
        engine::Engine::Instance().StepFrames(10, 1.0f / 60);
        EXPECT_EQ(Messages(NotiConst::IO_ERROR_MESSAGE), 1);
        EXPECT_TRUE(Logged("IOException ====> "));
        EXPECT_TRUE(Logged("No space left on device"));
        EXPECT_FALSE(Launched());
        EXPECT_FALSE(HasData("lua/big.lua"));
        EXPECT_EQ(Temporaries(data), std::vector<std::string>{});
        if (!c.extract) {
            EXPECT_EQ(Data("lua/keep.lua"), "stored before") << "a file stored before is lost";
            if (c.hugeIndex) {
                EXPECT_EQ(ReadAll(data + AppConst::LAUNCH_FILE_NAME), storedIndex);
            }
        }
        ExpectStoreKept();

        // Room again: the next start completes the pass.
        Grow();
        Restart();
        StoreSomething();
        Start();
        ASSERT_TRUE(testing::RunUntil([this] { return Launched(); })) << ResourceStateName(gm->currentState());
        EXPECT_EQ(Messages(NotiConst::IO_ERROR_MESSAGE), 0);
        for (auto& [path, bytes] : newFiles) EXPECT_TRUE(Data(path) == bytes) << path;
        EXPECT_EQ(Temporaries(data), std::vector<std::string>{});
        ExpectStoreKept();
        Restart();
        Unmount();
    }
}

TEST_F(FullDiskTest, FullDiskKeepsTheSavedStoreAndALaterSaveWrites) {
    if (!Shrink(kDisk)) GTEST_SKIP() << "cannot mount a tmpfs here (needs root): full-disk cases not run";
    StoreSomething();
    // Fill the disk to the last byte.
    {
        std::ofstream filler(root + "/filler", std::ios::binary);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), block.size())) {}
    }
    engine::Prefs::SetString("record", std::string(64 * 1024, 'r'));
    EXPECT_FALSE(engine::Prefs::Save());
    EXPECT_TRUE(Logged("prefs.sqlite3")) << "the failed save is logged naming the store";
    EXPECT_EQ(engine::Prefs::GetString("record").size(), 64u * 1024) << "the change stays pending";
    EXPECT_EQ(StoreCheck(root + "/prefs.sqlite3"), "ok");

    fs::remove(root + "/filler");
    EXPECT_TRUE(engine::Prefs::Save()) << "the pending change is written once there is room";
    engine::Prefs::Close();
    engine::Prefs::Open(root + "/prefs.sqlite3");
    EXPECT_EQ(engine::Prefs::GetString("player"), "kept");
    EXPECT_EQ(engine::Prefs::GetString("record").size(), 64u * 1024);
    engine::Prefs::Close();
}

}  // namespace
}  // namespace brimble::reliability
