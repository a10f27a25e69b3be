#include "config/SettingsFile.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "ConfigFixture.h"
#include "config/CipherKeys.h"
#include "config/ClientSettings.h"
#include "config/HintTexts.h"
#include "config/ServerDirectory.h"
#include "framework/AppConst.h"
#include "platform/engine/Device.h"
#include "platform/engine/Log.h"

using namespace brimble;
using engine::Device;
using engine::Language;
using engine::Log;

namespace {

// Settings of classes that live elsewhere, registered the way their owners do.
struct OtherOwners {
    // These are static because the registry is given their addresses and loading writes through
    // them.
    static inline int GateTimeout = 10;
    static inline std::string IV;
    static inline std::string DPlusAddress;
    static inline std::string DPlusKey;
    static inline float Scale = 1;
};

// Each test starts with a registry that holds exactly the settings added in SetUp, and with a
// warning list of its own.
class SettingsFileTest : public ConfigTest {
protected:
    // The registry is cleared before registration, so entries from earlier code cannot mix with
    // the ones added here.
    void SetUp() override {
        ConfigTest::SetUp();
        SettingsRegistry::Clear();
        RegisterConfigSettings();
        using R = SettingsRegistry;
        // The rule is checked against the value in the file and not against the variable's current
        // value: GateTimeout accepts 1 to 3600, so 0 is refused.
        R::Add("HttpManager", "GateTimeout", &OtherOwners::GateTimeout, R::Range(1, 3600));
        // Key lengths are counted in bytes. The variables themselves start empty, which the rule
        // would refuse in a file; leaving a name out is the way to keep such a default.
        R::Add("DataDecode", "IV", &OtherOwners::IV, R::ByteLength({16}));
        R::Add("NetworkFetcher", "DPlusAddress", &OtherOwners::DPlusAddress, R::IPv4WithOptionalPort());
        R::Add("NetworkFetcher", "DPlusKey", &OtherOwners::DPlusKey, R::ByteLength({8}));
        R::Add("Other", "Scale", &OtherOwners::Scale);
        OtherOwners::GateTimeout = 10;
        OtherOwners::IV.clear();
        OtherOwners::DPlusAddress.clear();
        OtherOwners::DPlusKey.clear();
        // The starting values differ from those in the good file below (true against false, 0
        // against 9000), so an assignment that did not happen would be noticed.
        AppConst::UpdateMode = true;
        AppConst::SocketPort = 0;
        // The callback holds a pointer to this fixture, so it must be unsubscribed before the
        // fixture goes away. Other log types are ignored, which lets tests count warnings exactly.
        handle = Log::Subscribe([this](const std::string& m, const std::string&, engine::LogType type) {
            if (type == engine::LogType::Warning) warnings.push_back(m);
        });
    }
    void TearDown() override {
        Log::Unsubscribe(handle);
        SettingsRegistry::Clear();
        AppConst::UpdateMode = true;
        AppConst::SocketPort = 0;
        ConfigTest::TearDown();
    }
    int handle = 0;
    std::vector<std::string> warnings;
};

}  // namespace

TEST_F(SettingsFileTest, SetsEverySection) {
    SettingsFile::LoadText(R"({
        "Global": {"GateHost": "gate.brimble.test", "GatePort": 8080, "KeyValueProto": "0123456789abcdef0123456789abcdef",
                   "KeyValueLua": "0123456789abcdef01234567", "fitWidth": true},
        "AppConst": {"UpdateMode": false, "SocketPort": 9000},
        "Device": {"Identifier": "dev-1", "SystemLanguage": "zh_HK.UTF-8", "NetworkReachable": false},
        "HttpManager": {"GateTimeout": 20},
        "DataDecode": {"IV": "abcdefghijklmnop"},
        "NetworkFetcher": {"DPlusAddress": "127.0.0.1:8053", "DPlusKey": "8bytekey"}
    })",
                           "test.json");
    EXPECT_EQ(ServerDirectory::GateHost, "gate.brimble.test");
    EXPECT_EQ(ServerDirectory::GatePort, 8080);
    EXPECT_EQ(CipherKeys::KeyValueProto.size(), 32u);
    EXPECT_EQ(CipherKeys::KeyValueLua.size(), 24u);
    EXPECT_EQ(CipherKeys::KeyValueGeneral, "");  // left out: the default stays
    EXPECT_TRUE(ClientSettings::fitWidth);
    EXPECT_FALSE(AppConst::UpdateMode);
    EXPECT_EQ(AppConst::SocketPort, 9000);
    EXPECT_EQ(Device::Identifier(), "dev-1");
    EXPECT_EQ(ClientSettings::deviceIdentifier(), "dev-1");
    EXPECT_EQ(Device::SystemLanguage(), Language::ChineseTraditional);
    EXPECT_FALSE(Device::NetworkReachable());
    EXPECT_EQ(OtherOwners::GateTimeout, 20);
    EXPECT_EQ(OtherOwners::IV, "abcdefghijklmnop");
    EXPECT_EQ(OtherOwners::DPlusAddress, "127.0.0.1:8053");
    EXPECT_TRUE(warnings.empty());

    SettingsFile::LoadText(R"({"Device": {"SystemLanguage": "ChineseSimplified", "NetworkReachable": "auto"},
                               "Global": {"HintMessageEN": ["", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k",
                                                            "l", "m", "Again", "n", "o", "p"]}})",
                           "second.json");
    EXPECT_EQ(Device::SystemLanguage(), Language::ChineseSimplified);
    engine::Device::SetSystemLanguage(Language::English);
    EXPECT_EQ(HintTexts::GetHintMessage(HintCode::Retry), "Again");
}

// Each faulty file also sets GateHost (and some a member of the faulty section) before the
// fault: nothing at all may change.
TEST_F(SettingsFileTest, FaultsAreNamedAndChangeNothing) {
    enum class Kind {
        GlobalMember,  // a member of Global after the valid GateHost
        Section,       // a section after the valid Global section
        Whole,         // the whole file
    };
    struct Case {
        std::string body;
        const char* mentions;  // part of the message
        Kind kind = Kind::GlobalMember;
    };
    const std::string key15 = "0123456789abcde", key33 = "0123456789abcdef0123456789abcdef0";
    for (const Case& c : {
             Case{"{", "not valid JSON", Kind::Whole},
             Case{"{\"Global\": {\"GateHost\": \"x\",}}", "not valid JSON", Kind::Whole},
             Case{"[1]", "should hold a JSON object", Kind::Whole},
             Case{"{\"Global\": {\"GateHost\": \"x\"}, \"Global\": {}}", "\"Global\" appears twice", Kind::Whole},
             Case{R"("GateHost": "again")", "\"GateHost\" appears twice"},
             Case{R"("AppConst": 5)", "AppConst should be an object", Kind::Section},
             Case{R"("GatePort": "80")", "Global.GatePort should be a whole number, found a text"},
             Case{R"("GatePort": 80.5)", "Global.GatePort should be a whole number, found a fraction"},
             Case{R"("GatePort": 70000)", "Global.GatePort should be from"},
             Case{R"("ChannelId": 4294967296)", "Global.ChannelId is beyond the 32-bit range"},
             Case{R"("fitWidth": 1)", "Global.fitWidth should be true or false"},
             Case{R"("GateProxy": null)", "Global.GateProxy should be a text, found null"},
             Case{R"("KeyValueLua": ")" + key15 + "\"", "Global.KeyValueLua should be 16, 24 or 32 bytes long, found 15"},
             Case{R"("KeyValueGeneral": ")" + key33 + "\"", "Global.KeyValueGeneral should be 16, 24 or 32 bytes long"},
             Case{R"("KeyValueProto": "")", "Global.KeyValueProto should be 16, 24 or 32"},
             Case{R"("HintMessageEN": ["a", "b"])", "Global.HintMessageEN should have 18 entries, found 2"},
             Case{R"("HintMessageCN_Hans": ["a", 2])", "Global.HintMessageCN_Hans should be a list of texts, entry 1"},
             Case{R"("AppConst": {"UserId": "changed", "LAUNCH_FILE_NAME": ""})",
                  "AppConst.LAUNCH_FILE_NAME should not be empty", Kind::Section},
             Case{R"("Device": {"Identifier": "changed", "NetworkReachable": "yes"})",
                  "Device.NetworkReachable should be true, false or \"auto\"", Kind::Section},
             Case{R"("Device": {"Identifier": ""})", "Device.Identifier should not be empty", Kind::Section},
             Case{R"("Device": {"Identifier": "changed", "SystemLanguage": 3})", "Device.SystemLanguage should be",
                  Kind::Section},
             Case{R"("DataDecode": {"IV": "short"})", "DataDecode.IV should be 16 bytes long, found 5", Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusKey": "0123456789abcdef"})", "NetworkFetcher.DPlusKey should be 8 bytes",
                  Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusAddress": "dns.example.test"})",
                  "NetworkFetcher.DPlusAddress should be an IPv4", Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusAddress": "::1"})", "NetworkFetcher.DPlusAddress should be an IPv4",
                  Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusAddress": "127.0.0.1:0"})", "NetworkFetcher.DPlusAddress has a port",
                  Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusAddress": "127.0.0.1:99999"})", "has a port", Kind::Section},
             Case{R"("NetworkFetcher": {"DPlusAddress": "127.0.0.1:"})", "has a port", Kind::Section},
             Case{R"("HttpManager": {"GateTimeout": 0})", "HttpManager.GateTimeout should be from 1", Kind::Section},
             // Numbers the reader cannot hold, and names that would leave the data folder.
             Case{R"("HttpManager": {"GateTimeout": 1e400})", "not valid JSON at HttpManager.GateTimeout: ", Kind::Section},
             Case{R"("HintMessageEN": ["a", -1e400])", "not valid JSON at Global.HintMessageEN[1]: "},
             Case{R"("Other": {"Scale": 1e300})", "Other.Scale is beyond the range of a single-precision", Kind::Section},
             Case{R"("AppConst": {"GAME_FILE_NAME": "../../victim.dat"})",
                  "AppConst.GAME_FILE_NAME should be a plain file name", Kind::Section},
             Case{R"("AppConst": {"LAUNCH_FILE_NAME": "lua/x.dat"})",
                  "AppConst.LAUNCH_FILE_NAME should be a plain file name", Kind::Section},
             Case{R"("AppConst": {"GAME_FILE_NAME": ".."})", "AppConst.GAME_FILE_NAME should be a plain file name",
                  Kind::Section},
             Case{R"("AppConst": {"GAME_FILE_NAME": "."})", "AppConst.GAME_FILE_NAME should be a plain file name",
                  Kind::Section},
             Case{R"("AppConst": {"GAME_FILE_NAME": "a\\b.dat"})", "AppConst.GAME_FILE_NAME should be a plain file name",
                  Kind::Section},
             // A misspelt name would leave its setting at the default: refused, with the
             // closest known name when there is one.
             Case{R"("GateHostname": "typo")", "unknown member \"Global.GateHostname\" (did you mean GateHost?)"},
             Case{R"("NetworkFetcher": {"DPlusAdress": "127.0.0.1"})",
                  "unknown member \"NetworkFetcher.DPlusAdress\" (did you mean DPlusAddress?)", Kind::Section},
             Case{R"("Device": {"Mystery": 1})", "unknown member \"Device.Mystery\"", Kind::Section},
             Case{R"("Globl": {"GatePort": 1})",
                  "unknown section \"Globl\" (did you mean Global?); the sections: AppConst, ", Kind::Section},
             Case{R"("Mystery": {"X": 1})", "unknown section \"Mystery\"; the sections: ", Kind::Section},
             // One name for both indexes, also when one of them keeps its default.
             Case{R"("AppConst": {"GAME_FILE_NAME": "gamelaunchfiles.dat"})",
                  "AppConst.LAUNCH_FILE_NAME and AppConst.GAME_FILE_NAME both name \"gamelaunchfiles.dat\"", Kind::Section},
             Case{R"("AppConst": {"LAUNCH_FILE_NAME": "gamefiles.dat"})",
                  "AppConst.LAUNCH_FILE_NAME and AppConst.GAME_FILE_NAME both name", Kind::Section},
             Case{R"("AppConst": {"LAUNCH_FILE_NAME": "x.dat", "GAME_FILE_NAME": "x.dat", "UserId": "changed"})",
                  "both name \"x.dat\"", Kind::Section},
         }) {
        const std::string valid = R"({"Global": {"GateHost": "changed")";
        const std::string text = c.kind == Kind::Whole     ? c.body
                                 : c.kind == Kind::Section ? valid + "}, " + c.body + "}"
                                                           : valid + ", " + c.body + "}}";
        try {
            SettingsFile::LoadText(text, "bad.json");
            ADD_FAILURE() << "no error for " << text;
        } catch (const SettingsError& e) {
            const std::string what = e.what();
            EXPECT_NE(what.find("bad.json"), std::string::npos) << what;
            EXPECT_NE(what.find(c.mentions), std::string::npos) << what;
        }
        EXPECT_EQ(ServerDirectory::GateHost, "") << text;
        EXPECT_EQ(Device::Identifier(), "a1b2c3d4e5f60718293a4b5c6d7e8f90") << text;
        EXPECT_EQ(AppConst::UserId, "") << text;
    }
}

TEST_F(SettingsFileTest, ReadsFilesAndTheSampleGameFileIsValid) {
    EXPECT_THROW(SettingsFile::Load("/nonexistent/brimble.json"), SettingsError);
    // The sample's other members, whose owners live elsewhere, as names only.
    for (const auto& [section, name] :
         {std::pair{"NetworkFetcher", "DPlusId"}, std::pair{"NetworkFetcher", "DPlusEncryptEnabled"},
          std::pair{"NetworkFetcher", "DPlusRequestLimit"}, std::pair{"HttpManager", "FetchAddressTimeout"},
          std::pair{"HttpManager", "TestAddressTimeout"}, std::pair{"HttpManager", "RequestTimeout"},
          std::pair{"HttpManager", "DownloadTimeout"}})
        SettingsRegistry::AddCustom(section, name, [](const nlohmann::json&) { return std::function<void()>([] {}); });
    SettingsFile::Load(BRIMBLE_SOURCE_DIR "/sample/brimble.json");
    EXPECT_EQ(ServerDirectory::GateHost, "gate.brimble.test");
    for (const std::string* key : {&CipherKeys::KeyValueGeneral, &CipherKeys::KeyValueLua, &CipherKeys::KeyValueProto})
        EXPECT_EQ(key->size(), 16u);
    EXPECT_EQ(OtherOwners::IV.size(), 16u);
    EXPECT_EQ(OtherOwners::DPlusKey.size(), 8u);
    EXPECT_EQ(OtherOwners::DPlusAddress, "127.0.0.1:8053");
}
