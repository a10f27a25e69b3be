/*
 * Compares what a game source says with what the host will look up at run time, and adds the
 * mismatches as lines of text to the caller's list of faults. One part parses a bundle's JSON and
 * holds its templates against the component registry. The other takes the platform name found in
 * the settings file and looks for it in the gate answer. A bundle or gate answer that cannot be
 * parsed adds no fault here, while unreadable settings throw.
 */
#include "TemplateCheck.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "FileText.h"
#include "ToolSettings.h"
#include "config/ClientSettings.h"
#include "config/GateInfo.h"
#include "config/TextPieces.h"
#include "platform/engine/Assets.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/TemplateCheck.h"
#include "ui/TemplateTypes.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {}  // namespace

void CheckBundleTemplates(const fs::path& bundleDir, const std::string& shown, std::vector<std::string>& faults) {
    // The host's own registrations (registering again replaces them with the same).
    RegisterTemplateTypes();
    const auto& registry = engine::ComponentRegistry::Instance();
    nlohmann::json description;
    try {
        // An empty text is not valid JSON, so parse throws for it as it does for a malformed one,
        // and both end in the return below.
        description = nlohmann::json::parse(ReadOrEmpty(bundleDir / "bundle.json"));
    } catch (const std::exception&) {
        return;  // the bundle writer reports it
    }
    // contains() comes before [] because [] on a JSON object that is not const would insert the
    // missing key as null.
    if (!description.is_object() || !description.contains("assets") || !description["assets"].is_array()) return;
    for (const auto& asset : description["assets"]) {
        // The object test comes first: value() throws on other JSON types, and this line is
        // outside the try below.
        if (!asset.is_object() || asset.value("kind", "") != "template") continue;
        // The file a fault will name: bundle.json for an inline template, replaced below by the
        // template's own file.
        std::string file = shown + "/bundle.json";
        nlohmann::json tree;
        try {
            if (asset.contains("template")) {
                tree = asset["template"];
            } else {
                const std::string path = asset.value("file", "");
                file = shown + "/" + path;
                tree = nlohmann::json::parse(ReadOrEmpty(bundleDir / path));
            }
            const engine::TemplateNode root = engine::TemplateNode::FromJson(tree);
            for (const std::string& fault : engine::TemplateFaults(root, registry))
                faults.push_back(file + ": template " + asset.value("name", "") + ": " + fault);
        } catch (const std::exception&) {
            // A template that cannot be read is the bundle writer's fault to report.
        }
    }
}

std::string SettingsPlatform(const std::string& settingsPath) {
    nlohmann::json j = ReadSettingsJson(settingsPath);
    if (j.is_object() && j.contains("Global") && j["Global"].is_object() && j["Global"].contains("Platform")) {
        const auto& platform = j["Global"]["Platform"];
        // A Platform of another type, null included, is refused and does not fall back to the
        // default.
        if (!platform.is_string()) throw std::runtime_error(settingsPath + ": Global.Platform must be a text");
        return platform.get<std::string>();
    }
    return ClientSettings::Platform;  // the compiled-in default, which the settings file leaves alone
}

void CheckGatePlatform(const fs::path& source, const std::string& gateFile, const std::string& platform,
                       const std::string& postfix, std::vector<std::string>& faults) {
    GateInfo info;
    try {
        info = GateInfo::CreateFromJSON(ReadOrEmpty(source / gateFile));
    } catch (const std::exception&) {
        return;  // the gate check reports it
    }
    std::string platforms;
    // The first entry of the platform decides; a later one with the same name is not looked at.
    for (const auto& entry : info.ServerInfo.ServerList) {
        if (entry.Platform == platform) {
            // The host asks the resource server for its files under the entry's postfix, where
            // the pack puts them under pack.json's.
            const std::vector<std::string> resource = SplitPieces(entry.Resource, ':');
            // With Resource "res:live:7" the second piece, "live", is compared with the postfix.
            // Fewer than two pieces leave it empty, which matches only an empty postfix.
            const std::string served = resource.size() >= 2 ? resource[1] : std::string();
            if (served != postfix)
                faults.push_back(gateFile + ": the server entry for platform '" + platform + "' has Resource \"" +
                                 entry.Resource + "\", whose postfix '" + served + "' is not pack.json's postfix '" +
                                 postfix + "': the host would ask for its files where the server has none");
            return;
        }
        platforms += (platforms.empty() ? "'" : ", '") + entry.Platform + "'";
    }
    faults.push_back(gateFile + ": no server entry for platform '" + platform + "' (it lists " +
                     (platforms.empty() ? std::string("none") : platforms) +
                     "); the host looks for the one of its setting Global.Platform");
}

}  // namespace brimble::tools
