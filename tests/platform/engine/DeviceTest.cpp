/*
 * Checks how locale text becomes a language, how the device identifier is built and overridden,
 * and how folder paths are normalised. Device and Paths keep process-wide state, so the tests that
 * set overrides on Device call Device::Reset before they start and again to drop the overrides.
 * The language test also edits the process environment, and later calls pick up those edits
 * without a Reset.
 */
#include "platform/engine/Device.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "platform/engine/Paths.h"

using namespace brimble::engine;

// Letter case, a '-' or '_' separator and a '.' or '@' suffix make no difference. The language
// part must match as a whole, so "zhx_CN" is Other, while an empty tag and the C and POSIX locales
// give Unknown.
TEST(Device, LanguageFromLocaleTellsTheChineseVariantsApart) {
    struct Case {
        const char* tag;
        Language expected;
    };
    for (const Case& c : {
             Case{"zh_CN.UTF-8", Language::ChineseSimplified},
             Case{"zh_SG", Language::ChineseSimplified},
             Case{"zh-Hans-TW", Language::ChineseSimplified},  // the script outranks the region
             Case{"zh_TW.UTF-8", Language::ChineseTraditional},
             Case{"ZH_hk", Language::ChineseTraditional},
             Case{"zh_MO@euro", Language::ChineseTraditional},
             Case{"zh-Hant", Language::ChineseTraditional},
             Case{"zh", Language::Chinese},
             Case{"zh.UTF-8", Language::Chinese},
             Case{"en_GB.UTF-8", Language::English},
             Case{"fr_FR", Language::Other},
             Case{"zhx_CN", Language::Other},
             Case{"C", Language::Unknown},
             Case{"C.UTF-8", Language::Unknown},
             Case{"POSIX", Language::Unknown},
             Case{"", Language::Unknown},
         }) {
        EXPECT_EQ(LanguageFromLocale(c.tag), c.expected) << c.tag;
    }
    EXPECT_EQ(LanguageFromName("ChineseTraditional"), Language::ChineseTraditional);
    // Unlike the locale tags above, a name in the wrong letter case is not accepted.
    EXPECT_EQ(LanguageFromName("chinese"), std::nullopt);
}

TEST(Device, SystemLanguageFollowsTheLocaleVariablesUnlessOverridden) {
    Device::Reset();
    setenv("LC_ALL", "", 1);  // set but empty counts as unset
    unsetenv("LC_MESSAGES");
    setenv("LANG", "zh_TW.UTF-8", 1);
    EXPECT_EQ(Device::SystemLanguage(), Language::ChineseTraditional);
    // LC_MESSAGES outranks LANG, and LC_ALL, set below, outranks both.
    setenv("LC_MESSAGES", "fr_FR.UTF-8", 1);
    EXPECT_EQ(Device::SystemLanguage(), Language::Other);
    setenv("LC_ALL", "zh_CN.UTF-8", 1);
    EXPECT_EQ(Device::SystemLanguage(), Language::ChineseSimplified);

    Device::SetSystemLanguage(Language::English);
    EXPECT_EQ(Device::SystemLanguage(), Language::English);
    Device::Reset();
    EXPECT_EQ(Device::SystemLanguage(), Language::ChineseSimplified);
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    EXPECT_EQ(Device::SystemLanguage(), Language::Unknown);
}

TEST(Device, IdentifierIsAStableDigestThatHidesTheMachineId) {
    Device::Reset();
    const std::string id = Device::Identifier();
    ASSERT_EQ(id.size(), 32u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos) << id;
    std::string machineId;
    // Where this file cannot be read the string stays empty and the comparison is skipped.
    std::ifstream("/etc/machine-id") >> machineId;
    if (!machineId.empty()) {
        EXPECT_NE(id, machineId);
    }
    Device::Reset();
    EXPECT_EQ(Device::Identifier(), id);

    Device::SetIdentifier("Phone-ABC");
    Device::SetNetworkReachable(false);
    EXPECT_EQ(Device::Identifier(), "Phone-ABC");
    EXPECT_FALSE(Device::NetworkReachable());
    Device::SetNetworkReachable(true);
    EXPECT_TRUE(Device::NetworkReachable());
    Device::Reset();
    EXPECT_EQ(Device::Identifier(), id);
    EXPECT_FALSE(Device::Name().empty());
    EXPECT_FALSE(Device::Model().empty());
}

TEST(Paths, FoldersAreAbsoluteWithoutTrailingSeparator) {
    Paths::SetDataRoot("some/data/");
    const std::string root = Paths::DataRoot();
    EXPECT_EQ(root.front(), '/');
    // "/some/data" has ten characters, so only the tail is compared; what stands before it may
    // vary.
    EXPECT_EQ(root.substr(root.size() - 10), "/some/data");
    EXPECT_EQ(Paths::PrefsFile(), root + "/prefs.sqlite3");
    Paths::SetContentRoot("/opt/game/./content//");
    EXPECT_EQ(Paths::ContentRoot(), "/opt/game/content");
    // With the bare root the join must not produce a double slash.
    Paths::SetDataRoot("/");
    EXPECT_EQ(Paths::PrefsFile(), "/prefs.sqlite3");
}
