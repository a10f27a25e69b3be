// docs/script-api.md is what the host's exposures say today, and every member has a doc line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/HostSetup.h"
#include "config/SettingsRegistry.h"

// Both tests call DumpApi with string streams and check its return status; the first also compares
// the markdown with the checked-in page, byte for byte.
TEST(ScriptApiReference, CheckedInReferenceMatchesTheExposuresAndEveryMemberHasADocLine) {
    std::ostringstream out, err;
    const int status = brimble::DumpApi("markdown", out, err);
    EXPECT_EQ(status, 0) << "exposures without a doc line (give the binding a last string argument):\n" << err.str();

    // Binary mode keeps line endings as stored; a missing file reads as empty text.
    std::ifstream in(std::filesystem::path(BRIMBLE_SOURCE_DIR) / "docs/script-api.md", std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    // A failure prints just this message, where EXPECT_EQ would print both texts.
    EXPECT_TRUE(checkedIn.str() == out.str())
        << "docs/script-api.md is out of date with the exposure files: run scripts/api-reference and commit the result";
}

TEST(ScriptApiReference, JsonFormatAndABadFormat) {
    std::ostringstream out, err;
    EXPECT_EQ(brimble::DumpApi("json", out, err), 0);
    EXPECT_EQ(out.str().rfind("{\n  \"classes\": [", 0), 0u);
    std::ostringstream none, why;
    EXPECT_EQ(brimble::DumpApi("html", none, why), 2);
    EXPECT_EQ(why.str(), "brimble: --dump-api needs markdown, json or components, got 'html'\n");
    EXPECT_TRUE(none.str().empty());
}

// Every settings section the host registers is described in docs/settings-file.md.
TEST(ScriptApiReference, EverySettingsSectionIsInTheSettingsDocument) {
    brimble::RegisterHostSettings();
    std::ifstream in(std::filesystem::path(BRIMBLE_SOURCE_DIR) / "docs/settings-file.md", std::ios::binary);
    std::stringstream doc;
    doc << in.rdbuf();
    for (const std::string& section : brimble::SettingsRegistry::Sections())
        EXPECT_NE(doc.str().find("- `" + section + "`: "), std::string::npos)
            << section << " is not in docs/settings-file.md";
}

// docs/components.md is what the component registry says today: every type a template may
// name, each field with the form it takes (the clipping values among them).
TEST(ScriptApiReference, CheckedInComponentReferenceMatchesTheRegistry) {
    std::ostringstream out, err;
    EXPECT_EQ(brimble::DumpApi("components", out, err), 0) << err.str();
    for (const char* part : {"\n## UIRoot\n", "\n## Button\n", "\n## EventListener\n", "\n## Anchor\n",
                             "| `clipping` | None, SoftClip or ConstrainButDontClip", "| `fontSize` | a whole number |"})
        EXPECT_NE(out.str().find(part), std::string::npos) << part;
    std::ifstream in(std::filesystem::path(BRIMBLE_SOURCE_DIR) / "docs/components.md", std::ios::binary);
    std::stringstream checkedIn;
    checkedIn << in.rdbuf();
    EXPECT_TRUE(checkedIn.str() == out.str())
        << "docs/components.md is out of date with the component registry: run scripts/api-reference and commit the result";
}
