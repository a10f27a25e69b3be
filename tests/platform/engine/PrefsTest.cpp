/*
 * Exercises a key-value store backed by one SQLite file: typed values, saving and reopening, files
 * that cannot be used, and moving a damaged store aside. The store is shared by the whole process,
 * so the fixture closes it around each test and gives each test a folder of its own. Changes are
 * visible to readers at once but are tested on disk only after Save or a repeated Open of the same
 * file. Damage is made by writing the file's bytes directly while the store is closed, or in a
 * separate copy.
 */
#include "platform/engine/Prefs.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "TestFiles.h"
#include "platform/engine/Log.h"

using namespace brimble::engine;
namespace fs = std::filesystem;

namespace {

using brimble::testing::ReadFile;

class PrefsTest : public ::testing::Test {
protected:
    void SetUp() override {
        Log::SetStderr(false);
        // Drops whatever store is open in this process, so the test starts with the empty
        // in-memory one.
        Prefs::Close();
        // mkdtemp writes the final name over the X's in place, so it needs a writable string, and
        // `dir` can be set only after the call.
        std::string tmpl = (fs::temp_directory_path() / "prefs-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
        dir = tmpl;
        file = (dir / "prefs.sqlite3").string();
    }
    void TearDown() override {
        // The store is closed first so that its file is no longer in use when the folder goes.
        Prefs::Close();
        fs::remove_all(dir);
        Log::SetStderr(true);
    }
    fs::path dir;
    std::string file;
};

}  // namespace

// No file is opened here: setting, reading and deleting must work on the in-memory store alone.
TEST_F(PrefsTest, EachKeyHoldsOneValueOfEitherTypeVisibleAtOnce) {
    EXPECT_EQ(Prefs::GetInt("n", -7), -7);
    EXPECT_EQ(Prefs::GetString("s", "dflt"), "dflt");
    EXPECT_FALSE(Prefs::HasKey("n"));

    Prefs::SetInt("n", 42);
    EXPECT_TRUE(Prefs::HasKey("n"));
    EXPECT_EQ(Prefs::GetInt("n"), 42);
    EXPECT_EQ(Prefs::GetString("n", "dflt"), "dflt");  // wrong type gives the default

    Prefs::SetString("n", "");  // an empty text is a value, and replaces the integer
    EXPECT_TRUE(Prefs::HasKey("n"));
    EXPECT_EQ(Prefs::GetString("n", "dflt"), "");
    // The default comes back because the key now holds text; the earlier 42 must not live on
    // beside it.
    EXPECT_EQ(Prefs::GetInt("n", 5), 5);

    Prefs::DeleteKey("n");
    EXPECT_FALSE(Prefs::HasKey("n"));
    Prefs::SetInt("a", 1);
    Prefs::SetInt("b", 2);
    Prefs::DeleteAll();
    EXPECT_FALSE(Prefs::HasKey("a"));
    EXPECT_FALSE(Prefs::HasKey("b"));
}

TEST_F(PrefsTest, SavedValuesSurviveCloseAndReopen) {
    Prefs::Open(file);
    // The lowest int, written as a subtraction because 2147483648 itself does not fit in an int.
    Prefs::SetInt("GateCount", -2147483647 - 1);
    Prefs::SetString("GateServer", "gate.example.test;10.0.0.7");
    // The explicit length of 6 keeps the bytes after the zero: 'a', the zero, 'b' and one
    // three-byte UTF-8 character. Without it the string would end after 'a'.
    Prefs::SetString("Binary", std::string("a\0b\xe7\x8e\xa5", 6));
    Prefs::SetString("Gone", "x");
    ASSERT_TRUE(Prefs::Save());
    // "Gone" is already on disk from the first Save, so the second one has to remove a stored
    // entry, not just leave out a new one.
    Prefs::DeleteKey("Gone");
    ASSERT_TRUE(Prefs::Save());
    Prefs::Close();
    EXPECT_FALSE(Prefs::HasKey("GateServer"));  // closed: the in-memory store is empty

    Prefs::Open(file);
    EXPECT_EQ(Prefs::GetInt("GateCount"), -2147483647 - 1);
    EXPECT_EQ(Prefs::GetString("GateServer"), "gate.example.test;10.0.0.7");
    EXPECT_EQ(Prefs::GetString("Binary"), std::string("a\0b\xe7\x8e\xa5", 6));
    EXPECT_FALSE(Prefs::HasKey("Gone"));

    // DeleteAll followed by a new value: only the new value is on the disk afterwards.
    Prefs::DeleteAll();
    Prefs::SetInt("Language", 3);
    ASSERT_TRUE(Prefs::Save());
    Prefs::Close();
    Prefs::Open(file);
    EXPECT_FALSE(Prefs::HasKey("GateServer"));
    EXPECT_EQ(Prefs::GetInt("Language"), 3);
}

TEST_F(PrefsTest, SaveIsDurableWithoutCloseEvenWhenTheProcessDies) {
    // The child saves one value, changes another without saving and dies without closing.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child opens the store after the fork and the parent only after the child has ended,
        // so no SQLite connection is carried across the fork.
        Prefs::Open(file);
        Prefs::SetString("Saved", "yes");
        // _exit skips static destructors and exit handlers, so nothing gets a chance to close the
        // store on the way out. Status 3 tells a failed Save from the normal end with 0.
        if (!Prefs::Save()) _exit(3);
        Prefs::SetString("Unsaved", "lost");
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // The exit status means something only if the child ended by itself and not by a signal.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    Prefs::Open(file);
    EXPECT_EQ(Prefs::GetString("Saved"), "yes");
    EXPECT_FALSE(Prefs::HasKey("Unsaved"));
}

TEST_F(PrefsTest, UnusableFileIsReportedAndLeftAlone) {
    // A valid store with enough entries to span several pages, then damaged in the middle.
    Prefs::Open(file);
    // 400 values of 40 bytes are 16000 bytes before keys and overhead, enough for the size of more
    // than 12288 asserted below.
    for (int i = 0; i < 400; ++i) Prefs::SetString("key" + std::to_string(i), std::string(40, 'v'));
    ASSERT_TRUE(Prefs::Save());
    Prefs::Close();
    std::string damaged = ReadFile(file);
    ASSERT_GT(damaged.size(), 3 * 4096u);
    // Overwrites bytes 4096 to 8191. The first 4096, with SQLite's header, stay whole, so the file
    // still looks like a database and the fault lies in its contents.
    for (size_t i = 4096; i < 2 * 4096; ++i) damaged[i] = static_cast<char>(0xA5);
    const fs::path damagedFile = dir / "damaged.sqlite3";
    std::ofstream(damagedFile, std::ios::binary) << damaged;

    const fs::path textFile = dir / "text.sqlite3";
    std::ofstream(textFile, std::ios::binary) << "GateServer=gate.example.test;10.0.0.7\n" << std::string(200, 'x');
    const fs::path folder = dir / "folder";
    fs::create_directory(folder);

    // A store already open stays open and unchanged when another file fails to open.
    Prefs::Open(file);
    // Left unsaved: reading 1 after each failed Open shows that the open store was kept along with
    // its pending change.
    Prefs::SetInt("Pending", 1);
    struct Case {
        const char* name;
        fs::path path;
        const char* sqliteSays;  // a part of SQLite's message
    };
    for (const Case& c : {Case{"not a store", textFile, "not a database"}, Case{"damaged pages", damagedFile, "corrupt"},
                          Case{"a folder", folder, "a folder stands at its name"}}) {
        SCOPED_TRACE(c.name);
        // A folder has no bytes to compare, so it gets an empty text and the comparison after the
        // attempt is skipped.
        const std::string before = fs::is_regular_file(c.path) ? ReadFile(c.path) : "";
        try {
            Prefs::Open(c.path.string());
            // This records a failure without throwing, so the checks after the try block still
            // run.
            ADD_FAILURE() << "Open did not throw";
        } catch (const PrefsError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find(c.path.string()), std::string::npos) << what;
            EXPECT_NE(what.find(c.sqliteSays), std::string::npos) << what;
            EXPECT_TRUE(e.damaged()) << what;
        }
        if (fs::is_regular_file(c.path)) {
            EXPECT_EQ(ReadFile(c.path), before);
        }
        EXPECT_EQ(Prefs::FilePath(), file);
        EXPECT_EQ(Prefs::GetInt("Pending"), 1);
        EXPECT_EQ(Prefs::GetString("key7"), std::string(40, 'v'));
    }
}

// The program opens its store with OpenOrSetAside: damage is moved out of the way with its
// bytes kept, and the run starts empty; a store unusable for another reason is still an error.
TEST_F(PrefsTest, DamagedStoreIsSetAsideAndAnEmptyOneOpens) {
    struct Case {
        const char* name;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"not a store", [this] { std::ofstream(file, std::ios::binary) << "not a store\n"
                                                                       << std::string(600, 'x'); }},
        {"damaged pages",
         [this] {
             Prefs::Open(file);
             for (int i = 0; i < 400; ++i) Prefs::SetString("key" + std::to_string(i), std::string(40, 'v'));
             ASSERT_TRUE(Prefs::Save());
             // The store has to be closed before its bytes are read and rewritten underneath it.
             Prefs::Close();
             std::string bytes = ReadFile(file);
             for (size_t i = 4096; i < 2 * 4096; ++i) bytes[i] = static_cast<char>(0xA5);
             std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
         }},
        {"a folder at its name",
         [this] {
             // The folder is not empty, so the test can see that its contents moved along with it.
             fs::create_directories(file + "/inner");
             std::ofstream(file + "/inner/x") << "x";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The round before leaves its store open and its set-aside copy in the folder; both must
        // go before the next damage is made.
        Prefs::Close();
        for (const auto& entry : fs::directory_iterator(dir)) fs::remove_all(entry.path());
        c.damage();
        const bool folder = fs::is_directory(file);
        const std::string before = folder ? "" : ReadFile(file);
        const std::string aside = Prefs::OpenOrSetAside(file);
        ASSERT_FALSE(aside.empty());
        // rfind with position 0 can match only at the start, so this tests for the prefix.
        EXPECT_EQ(aside.rfind(file + ".damaged-", 0), 0u) << aside;
        if (folder)
            EXPECT_EQ(ReadFile(aside + "/inner/x"), "x");
        else
            EXPECT_EQ(ReadFile(aside), before);
        EXPECT_TRUE(Prefs::IsOpen());
        // In the damaged-pages case key7 was in the old store; the new one must not take over
        // anything from it.
        EXPECT_FALSE(Prefs::HasKey("key7"));
        Prefs::SetInt("After", 2);
        EXPECT_TRUE(Prefs::Save());
        Prefs::Close();
        EXPECT_EQ(Prefs::OpenOrSetAside(file), "") << "the new store opens as it is";
        EXPECT_EQ(Prefs::GetInt("After"), 2);
        // The first copy still lies in the folder, so reusing its name would put a second damaged
        // store on top of it.
        EXPECT_NE(Prefs::AsideName(file), aside) << "a second damage gets a name of its own";
    }
    // A store that cannot be opened for another reason (here its folder is a file) is not damage.
    Prefs::Close();
    // A path below a plain file can never be opened. Nothing is wrong with a store there, so
    // nothing may be moved, and the blocking file must keep its contents.
    const std::string blocked = (dir / "a-file").string();
    std::ofstream(blocked) << "a file";
    try {
        Prefs::OpenOrSetAside(blocked + "/prefs.sqlite3");
        ADD_FAILURE() << "no error";
    } catch (const PrefsError& e) {
        EXPECT_FALSE(e.damaged()) << e.what();
    }
    EXPECT_EQ(ReadFile(blocked), "a file");
    // Nothing was open before this attempt, so nothing is open after it.
    EXPECT_FALSE(Prefs::IsOpen());
}

TEST_F(PrefsTest, OpeningTheOpenFileAgainKeepsUnsavedChanges) {
    Prefs::Open(file);
    Prefs::SetInt("Kept", 1);
    Prefs::SetInt("Deleted", 2);
    ASSERT_TRUE(Prefs::Save());
    // One change of each kind is pending over the saved state: a new value for an old key, an
    // added key and a deleted one.
    Prefs::SetInt("Kept", 10);
    Prefs::SetString("Added", "new");
    Prefs::DeleteKey("Deleted");
    Prefs::Open(file);  // saves what is pending, then reads the file back
    EXPECT_EQ(Prefs::GetInt("Kept"), 10);
    EXPECT_EQ(Prefs::GetString("Added"), "new");
    EXPECT_FALSE(Prefs::HasKey("Deleted"));
    // Closing and opening once more shows that the changes reached the file: a store that had only
    // kept them in memory would give 1 for "Kept" again.
    Prefs::Close();
    Prefs::Open(file);
    EXPECT_EQ(Prefs::GetInt("Kept"), 10);
    EXPECT_FALSE(Prefs::HasKey("Deleted"));
}
