#pragma once
// Checks of a game source beyond its syntax, against what the host will do with it: the object
// templates of a bundle source against the host's component registry, and the gate answer
// against the platform the host's settings name and the pack's postfix.
#include <filesystem>
#include <string>
#include <vector>

namespace brimble::tools {

// Every template of the bundle source folder `bundleDir` (shown as `shown`, its path in the
// game source), inline in bundle.json or in a file of its own: each component type and field
// name must be one the host registers (RegisterTemplateTypes). A fault names the file, the
// template, the object's path in it and the closest known name. The bundle source is assumed
// to build (the bundle writer has checked its form).
void CheckBundleTemplates(const std::filesystem::path& bundleDir, const std::string& shown,
                          std::vector<std::string>& faults);

// The platform the settings file names (Global.Platform), or the host's default when the file
// does not set it. Throws std::runtime_error naming the file when it cannot be read.
std::string SettingsPlatform(const std::string& settingsPath);

// The gate answer `gateFile` of the source must have a server entry for `platform`, as the
// host looks for one at launch, and its Resource must name pack.json's `postfix`.
void CheckGatePlatform(const std::filesystem::path& source, const std::string& gateFile, const std::string& platform,
                       const std::string& postfix, std::vector<std::string>& faults);

}  // namespace brimble::tools
