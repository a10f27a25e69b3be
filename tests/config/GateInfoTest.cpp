/*
 * Hand-built JSON answers are parsed with GateInfo::CreateFromJSON and mostly passed on to
 * GateAnnouncement::ApplyGateInfo, then the tests look at what landed in the static settings of
 * ServerDirectory, Versions and GateAnnouncement and in the global HTTP proxy. Entry and Answer
 * build the JSON text, and the GateAnswer fixture records log lines so that two tests can compare
 * them exactly. The settings are shared by the whole process, so a loop over cases that needs a
 * clean start calls RestoreConfigDefaults itself. Faults arrive as GateAnswerError, and the tests
 * match only a part of the message.
 */
#include "config/GateInfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ConfigFixture.h"
#include "config/ConfigDefaults.h"
#include "config/GateAnnouncement.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/Versions.h"
#include "platform/engine/Log.h"
#include "platform/http/HttpClient.h"

using namespace brimble;
using engine::Log;

namespace {

// One server-list entry as JSON, with the members that matter here.
std::string Entry(const std::string& platform, const std::string& gameServer = "game.example.test:9001",
                  const std::string& resource = "res.example.test:cdn", const std::string& version = "1.0:1.5:1.6:327",
                  const std::string& extra = "") {
    // The arguments are pasted in without JSON escaping, so they must not hold quotes or
    // backslashes. The extra text has to begin with its own comma. When it repeats a member
    // already written here, such as WhiteList, the object holds the name twice and the tests count
    // on the later one being read.
    return R"({"Platform":")" + platform + R"(","GameServer":")" + gameServer + R"(","Resource":")" + resource +
           R"(","GameVersion":")" + version + R"(","Status":4,"WhiteList":"","ProxyAddress":"","SpecialSwitch":"sw",)" +
           R"("MaintainDesc":"soon")" + extra + "}";
}

// Both arguments are raw JSON: each entry a complete object, packages a complete array. No entries
// gives an empty ServerList rather than a missing one.
std::string Answer(const std::vector<std::string>& entries, const std::string& packages = "[]") {
    std::string list;
    for (const auto& e : entries) list += (list.empty() ? "" : ",") + e;
    return R"({"StatusCode":0,"Debug":"","ServerInfo":{"ServerList":[)" + list + R"(],"PackageUpdate":)" + packages + "}}";
}

// Adds a log recorder to the config fixture. It is torn down in the reverse order of its set-up,
// so the subscription lies wholly inside the life of the base fixture's state.
class GateAnswer : public ConfigTest {
protected:
    // The base set-up runs first, so nothing logged during its resets can get into the recorded
    // lines.
    void SetUp() override {
        ConfigTest::SetUp();
        // The callback holds a pointer to this fixture, so it must be unsubscribed before the
        // fixture is destroyed. Only the message is kept; the other two arguments are dropped.
        handle = Log::Subscribe([this](const std::string& m, const std::string&, auto) { lines.push_back(m); });
    }
    void TearDown() override {
        Log::Unsubscribe(handle);
        ConfigTest::TearDown();
    }
    // True means that an entry for the platform was found and applied. A GateAnswerError from
    // either the parsing or the applying goes through to the test.
    bool Apply(const std::string& json) { return GateAnnouncement::ApplyGateInfo(GateInfo::CreateFromJSON(json)); }
    int handle = 0;
    std::vector<std::string> lines;
};

}  // namespace

TEST_F(GateAnswer, ReadsMembersByExactNameAndMissingOnesAsEmpty) {
    // Unknown members are skipped even when they hold nested values, and the empty second entry is
    // still kept as an element of the list.
    const GateInfo info = GateInfo::CreateFromJSON(R"({
        "StatusCode": 3, "Unknown": {"deep": [1, 2]},
        "ServerInfo": {"ServerList": [
            {"Platform": "android", "platform": "ios", "Status": null, "GameServer": "g", "Extra": true},
            {}
        ]}})");
    EXPECT_EQ(info.StatusCode, 3);
    EXPECT_EQ(info.Debug, "");
    ASSERT_EQ(info.ServerInfo.ServerList.size(), 2u);
    EXPECT_EQ(info.ServerInfo.ServerList[0].Platform, "android");  // "platform" is another member
    // A null counts as a missing member and leaves 0, while a value of the wrong type, such as the
    // text "3", is an error in the next test.
    EXPECT_EQ(info.ServerInfo.ServerList[0].Status, 0);
    EXPECT_EQ(info.ServerInfo.ServerList[0].GameServer, "g");
    EXPECT_EQ(info.ServerInfo.ServerList[1].GameVersion, "");
    EXPECT_TRUE(info.ServerInfo.PackageUpdate.empty());
    EXPECT_TRUE(GateInfo::CreateFromJSON("{}").ServerInfo.ServerList.empty());

    // The inner object can also be parsed by itself, without the StatusCode and ServerInfo
    // wrapper.
    const GateData data = GateData::CreateFromJSON(R"({"PackageUpdate":[{"ChannelID":2,"hintSwitch":1}]})");
    ASSERT_EQ(data.PackageUpdate.size(), 1u);
    EXPECT_EQ(data.PackageUpdate[0].ChannelID, 2);
    EXPECT_EQ(data.PackageUpdate[0].hintSwitch, 1);
}

TEST_F(GateAnswer, UnreadableAnswersNameTheFault) {
    struct Case {
        const char* json;
        const char* mentions;
    };
    // Text that cannot be parsed is reported as "not JSON"; well-formed JSON of the wrong shape is
    // reported by the path of the member, with list indexes from 0. The number 4294967296 is 2 to
    // the power 32, so it parses but does not fit the member. 1e400 is too large even for a
    // double, so the parser itself refuses it, and the message must still say at which member.
    for (const Case& c : {
             Case{"", "not JSON"},
             Case{"{\"ServerInfo\":", "not JSON"},
             Case{"<html>502 Bad Gateway</html>", "not JSON"},
             Case{"[]", "the answer should be an object"},
             Case{R"({"ServerInfo":[]})", "ServerInfo should be an object"},
             Case{R"({"ServerInfo":{"ServerList":{}}})", "ServerInfo.ServerList should be a list"},
             Case{R"({"ServerInfo":{"ServerList":[1]}})", "ServerInfo.ServerList[0] should be an object"},
             Case{R"({"ServerInfo":{"ServerList":[{},{"Status":"3"}]}})",
                  "ServerInfo.ServerList[1].Status should be a whole number, found a text"},
             Case{R"({"ServerInfo":{"ServerList":[{"Status":1.5}]}})", "Status should be a whole number, found a fraction"},
             Case{R"({"ServerInfo":{"ServerList":[{"Status":4294967296}]}})", "Status is beyond the 32-bit range"},
             Case{R"({"ServerInfo":{"ServerList":[{"GameServer":5}]}})", "GameServer should be a text"},
             Case{R"({"ServerInfo":{"PackageUpdate":[{"hintSwitch":true}]}})", "PackageUpdate[0].hintSwitch"},
             Case{R"({"StatusCode":"ok"})", "StatusCode should be a whole number"},
             Case{R"({"StatusCode":1e400})", "not JSON at StatusCode: "},
             Case{R"({"ServerInfo":{"ServerList":[{},{"Name":"x","Status":1e400}]}})",
                  "at ServerInfo.ServerList[1].Status: "},
             Case{R"({"ServerInfo":{"PackageUpdate":[[],{"ChannelID":-1e999}]}})",
                  "at ServerInfo.PackageUpdate[1].ChannelID: "},
         }) {
        try {
            GateInfo::CreateFromJSON(c.json);
            // Records the failure without leaving the loop, so the remaining cases still run.
            ADD_FAILURE() << "no error for " << c.json;
        } catch (const GateAnswerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
    }
}

TEST_F(GateAnswer, FirstAndroidEntryIsAppliedAndLaterOnesAreNotEvenLogged) {
    // Neither the default of -1 nor the expected 9001, so the later check proves that the port was
    // really written.
    ServerDirectory::GamePort = 1;
    const bool applied = Apply(Answer({
        Entry("ios", "ios.example.test:1"),
        Entry("android", "game.example.test:9001", "res.example.test:cdn", "1.0:1.5:1.6:327",
              R"(,"WhiteList":"x,A1B2C3D4E5F60718293A4B5C6D7E8F90,y")"),
        Entry("android", "second.example.test:2"),
    }));
    EXPECT_TRUE(applied);
    EXPECT_EQ(ServerDirectory::GameHost, "game.example.test");
    EXPECT_EQ(ServerDirectory::GamePort, 9001);
    EXPECT_EQ(ServerDirectory::ResourceHost, "res.example.test");
    EXPECT_EQ(ServerDirectory::ResourcePostfix, "cdn");
    // A version text becomes major * 10000 + minor. The entry's "1.0:1.5:1.6:327" thus gives
    // 10000, 10005 and 10006, in the order minimum, maximum, check, and its fourth piece is the
    // revision 327.
    EXPECT_EQ(Versions::MinServerVersion, 10000);
    EXPECT_EQ(Versions::MaxServerVersion, 10005);
    EXPECT_EQ(Versions::CheckServerVersion, 10006);
    EXPECT_EQ(ServerDirectory::SvnVersion, 327);
    EXPECT_EQ(GateAnnouncement::ServerStatus, 4);
    EXPECT_TRUE(GateAnnouncement::UseBackDoor);  // the identifier in other letter case
    EXPECT_EQ(GateAnnouncement::SpecialSwitch, "sw");
    EXPECT_EQ(GateAnnouncement::MaintainDesc, "soon");

    const std::string sep(54, '=');
    // The ios entry is logged before it is passed over, and the android entry before it is
    // applied. Nothing follows for the third entry because the walk ends at the first match.
    const std::vector<std::string> expected = {
        sep,
        "platform: ios",
        "version: 1.0:1.5:1.6:327",
        "game server: ios.example.test:1",
        "resources server: res.example.test:cdn",
        "proxy address: ",
        "white list: ",
        sep,
        "platform: android",
        "version: 1.0:1.5:1.6:327",
        "game server: game.example.test:9001",
        "resources server: res.example.test:cdn",
        "proxy address: ",
        "white list: x,A1B2C3D4E5F60718293A4B5C6D7E8F90,y",
    };
    // The whole list is compared, so an added, missing or reordered log line fails here too.
    EXPECT_EQ(lines, expected);
}

TEST_F(GateAnswer, EntryPiecesAndWhiteList) {
    struct Case {
        const char* name;
        std::string entry;
        std::string deviceId;
        std::int32_t gamePort;
        const char* postfix;
        std::int32_t minVersion;
        std::int32_t svn;
        bool backDoor;
    };
    // The same identifier that ConfigTest sets; only the empty-identifier case replaces it.
    const std::string id = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
    // Split at colons, "g:7:extra" gives host g and port 7, and "r:p:q" gives postfix p. In
    // "2.1:1.5:1.6:9:more" the minimum is 2 * 10000 + 1 = 20001 and the revision is 9. "1.2.3" has
    // three dotted numbers instead of two, which counts as version 0 and not as an error.
    for (const Case& c : {
             Case{"no port, no postfix", Entry("android", "game.example.test", "res.example.test"), id, -1, "", 10000, 327,
                  false},
             Case{"pieces beyond those named are ignored", Entry("android", "g:7:extra", "r:p:q", "2.1:1.5:1.6:9:more"), id,
                  7, "p", 20001, 9, false},
             Case{"three dotted numbers give version 0", Entry("android", "g", "r", "1.2.3:1.5:1.6:1"), id, -1, "", 0, 1,
                  false},
             Case{"white list without the device", Entry("android", "g", "r", "1.0:1.0:1.0:1", R"(,"WhiteList":"ffff")"), id,
                  -1, "", 10000, 1, false},
             Case{"empty identifier matches no white list",
                  Entry("android", "g", "r", "1.0:1.0:1.0:1", R"(,"WhiteList":"abc")"), "", -1, "", 10000, 1, false},
             Case{"a missing white list reads as empty",
                  R"({"Platform":"android","GameServer":"g","Resource":"r","GameVersion":"1.0:1.0:1.0:1"})", id, -1, "",
                  10000, 1, false},
         }) {
        SCOPED_TRACE(c.name);
        // Without this, a value left by an earlier case, such as port 7, could stand where the
        // next case expects the default.
        RestoreConfigDefaults();
        engine::Device::SetIdentifier(c.deviceId);
        ASSERT_TRUE(Apply(Answer({c.entry})));
        EXPECT_EQ(ServerDirectory::GamePort, c.gamePort);
        EXPECT_EQ(ServerDirectory::ResourcePostfix, c.postfix);
        EXPECT_EQ(Versions::MinServerVersion, c.minVersion);
        EXPECT_EQ(ServerDirectory::SvnVersion, c.svn);
        EXPECT_EQ(GateAnnouncement::UseBackDoor, c.backDoor);
    }
}

TEST_F(GateAnswer, WithoutAnAndroidEntryNothingChanges) {
    // The platform name is compared with its letter case, so "Android" is no match, unlike the
    // identifier in the white list. An answer without any ServerInfo ends the same way, with false
    // and no exception.
    for (const std::string& answer : {Answer({}), Answer({Entry("ios"), Entry("Android")}), std::string("{}")}) {
        RestoreConfigDefaults();
        // A value that is not the default, so a host that was cleared would be noticed as well as
        // one that was overwritten.
        ServerDirectory::GameHost = "kept";
        EXPECT_FALSE(Apply(answer)) << answer;
        EXPECT_EQ(ServerDirectory::GameHost, "kept");
        EXPECT_EQ(ServerDirectory::GamePort, -1);
        EXPECT_EQ(ServerDirectory::SvnVersion, 0);
        EXPECT_EQ(Versions::MinServerVersion, 0);
        EXPECT_EQ(GateAnnouncement::MaintainDesc, "");
    }
}

TEST_F(GateAnswer, ProxyChangesOnlyWhenTheAnswerDiffersFromTheGateProxy) {
    // No case uses this address, so finding it afterwards means that the client's proxy was not
    // touched.
    const char* sentinel = "http://127.0.0.1:9999";
    struct Case {
        const char* gateProxy;
        const char* answerProxy;
        const char* clientProxyAfter;
    };
    // Equal texts leave the client alone, also when both are empty. With a gate proxy of port 3128
    // and an empty answer the two differ, so the client's proxy is cleared instead of kept.
    for (const Case& c :
         {Case{"http://127.0.0.1:3128", "http://127.0.0.1:3128", sentinel}, Case{"", "", sentinel},
          Case{"", "http://127.0.0.1:8118", "http://127.0.0.1:8118"}, Case{"http://127.0.0.1:3128", "", ""}}) {
        HttpProxy::GateProxy = c.gateProxy;
        http::HttpClient::SetGlobalProxy(sentinel);
        // Entry already writes an empty ProxyAddress; the one appended here comes later in the
        // object and is the one that counts.
        ASSERT_TRUE(Apply(Answer(
            {Entry("android", "g", "r", "1.0:1.0:1.0:1", std::string(R"(,"ProxyAddress":")") + c.answerProxy + "\"")})));
        EXPECT_EQ(http::HttpClient::GlobalProxy(), c.clientProxyAfter) << c.gateProxy << " / " << c.answerProxy;
    }
}

// A malformed entry stops part-way: what comes before the faulty piece is set, the rest is not.
TEST_F(GateAnswer, MalformedEntryStopsAfterTheSettingsBeforeTheFault) {
    struct Case {
        const char* name;
        std::string entry;
        const char* mentions;
        std::int32_t gamePort;
        bool resourceSet, minSet, maxSet, checkSet;
    };
    // The flags show the order of work: host, port, resource, minimum, maximum, check version,
    // revision, status. In "1.0:1.x:1.6:3" the minimum is stored before "1.x" fails, so the
    // maximum keeps its old value. An empty version text still sets the minimum, because its one
    // empty piece reads as version 0, and only then is the lack of four pieces reported.
    for (const Case& c : {
             Case{"port not a number", Entry("android", "game.example.test:http"), "port", 77, false, false, false, false},
             Case{"empty port", Entry("android", "game.example.test:"), "port", 77, false, false, false, false},
             Case{"second version not numeric", Entry("android", "g:1", "r:p", "1.0:1.x:1.6:3"), "minor", 1, true, true,
                  false, false},
             Case{"three pieces", Entry("android", "g:1", "r:p", "1.0:1.5:1.6"), "four", 1, true, true, true, true},
             Case{"empty version", Entry("android", "g:1", "r:p", ""), "four", 1, true, true, false, false},
             Case{"revision not numeric", Entry("android", "g:1", "r:p", "1.0:1.5:1.6:r5"), "revision", 1, true, true, true,
                  true},
         }) {
        SCOPED_TRACE(c.name);
        RestoreConfigDefaults();
        // No case can produce 77, so a setting that still holds it was never reached. The marks
        // must be placed after RestoreConfigDefaults, which would wipe them.
        ServerDirectory::GamePort = Versions::MinServerVersion = Versions::MaxServerVersion = Versions::CheckServerVersion =
            77;
        ServerDirectory::SvnVersion = GateAnnouncement::ServerStatus = 77;
        ServerDirectory::ResourceHost = "before";
        try {
            Apply(Answer({c.entry}));
            ADD_FAILURE() << "no error";
        } catch (const GateAnswerError& e) {
            EXPECT_NE(std::string(e.what()).find(c.mentions), std::string::npos) << e.what();
        }
        EXPECT_NE(ServerDirectory::GameHost, "");  // the host comes before its port
        EXPECT_EQ(ServerDirectory::GamePort, c.gamePort);
        EXPECT_EQ(ServerDirectory::ResourceHost != "before", c.resourceSet);
        EXPECT_EQ(Versions::MinServerVersion != 77, c.minSet);
        EXPECT_EQ(Versions::MaxServerVersion != 77, c.maxSet);
        EXPECT_EQ(Versions::CheckServerVersion != 77, c.checkSet);
        // The revision and the status come last, so no faulty entry gets as far as changing them.
        EXPECT_EQ(ServerDirectory::SvnVersion, 77);
        EXPECT_EQ(GateAnnouncement::ServerStatus, 77);
    }
}

TEST_F(GateAnswer, PackageUpdateEntryOfThisChannelIsAppliedFirst) {
    // The default channel is 2, so the first package is passed over, the second is applied, and
    // the third is left out although its channel matches too.
    const std::string packages = R"([{"ChannelID":1,"UpdateLink":"https://other.example.test","Remark":"no","hintSwitch":1},
        {"ChannelID":2,"UpdateLink":"https://dl.example.test/app","Remark":"New package","hintSwitch":0},
        {"ChannelID":2,"UpdateLink":"https://late.example.test","Remark":"late","hintSwitch":1}])";
    // Applied even when the server list has no entry for the platform.
    EXPECT_FALSE(Apply(Answer({}, packages)));
    EXPECT_EQ(GateAnnouncement::PackageUpdateLink, "https://dl.example.test/app");
    EXPECT_EQ(GateAnnouncement::PackageUpdateHint, "New package");
    // hintSwitch 0 turns the hint off. The default is on, as the end of this test shows, so the
    // value must have come from the entry.
    EXPECT_FALSE(GateAnnouncement::EnablePackageUpdateHint);
    const std::vector<std::string> expected = {std::string(54, '='), "update link: https://dl.example.test/app",
                                               "update hint: New package", "hint switch: 0"};
    EXPECT_EQ(lines, expected);

    // Clears the link and the switch set above; otherwise the checks below would see the first
    // answer's values.
    RestoreConfigDefaults();
    // Channel 5 matches nothing, so the link stays empty and the hint switch stays on.
    EXPECT_FALSE(Apply(Answer({}, R"([{"ChannelID":5,"UpdateLink":"x"}])")));
    EXPECT_EQ(GateAnnouncement::PackageUpdateLink, "");
    EXPECT_TRUE(GateAnnouncement::EnablePackageUpdateHint);
}
