// The checks a game source folder passes before it is packed (brimble-pack --check, and every
// pack): each fault is one line naming the file, and the line where there is one.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

#include "FileText.h"
#include "IgnoreRules.h"
#include "Packer.h"
#include "TemplateCheck.h"
#include "config/ClientSettings.h"
#include "config/ConfigDefaults.h"
#include "config/GateAnnouncement.h"
#include "config/GateInfo.h"
#include "platform/engine/Log.h"
#include "platform/script/LuaState.h"

namespace brimble::tools {
namespace fs = std::filesystem;
namespace {

// The line (from 1) of the n-th (from 0) occurrence of `key` in the text, or 0.
int LineOfOccurrence(const std::string& text, const std::string& key, std::size_t n) {
    std::size_t at = text.find(key);
    for (; at != std::string::npos && n > 0; --n) at = text.find(key, at + 1);
    if (at == std::string::npos) return 0;
    return 1 + static_cast<int>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(at), '\n'));
}

// gate.json as the host reads a gate answer, then each server entry applied to the settings as
// the host applies the one for its platform. The settings are restored afterwards.
void CheckGate(const fs::path& source, const std::string& name, std::vector<std::string>& faults) {
    const std::string text = ReadOrEmpty(source / name);
    try {
        const nlohmann::json parsed = nlohmann::json::parse(text);
        static_cast<void>(parsed);
    } catch (const nlohmann::json::parse_error& e) {
        const int line =
            1 + static_cast<int>(std::count(
                    text.begin(), text.begin() + static_cast<std::ptrdiff_t>(std::min(text.size(), e.byte ? e.byte - 1 : 0)),
                    '\n'));
        faults.push_back(name + " is not JSON (line " + std::to_string(line) + ")");
        return;
    }
    GateInfo info;
    try {
        info = GateInfo::CreateFromJSON(text);
    } catch (const std::exception& e) {
        faults.push_back(name + ": " + e.what());
        return;
    }
    engine::Log::SetStderr(false);  // the host's own lines while applying are not faults
    const std::string platform = ClientSettings::Platform;
    const auto& entries = info.ServerInfo.ServerList;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        GateInfo one = info;
        one.ServerInfo.ServerList = {entries[i]};
        ClientSettings::Platform = entries[i].Platform;
        try {
            GateAnnouncement::ApplyGateInfo(one);
        } catch (const std::exception& e) {
            const int line = LineOfOccurrence(text, "\"ServerKey\"", i);
            faults.push_back(name + (line ? " line " + std::to_string(line) : std::string()) + ": server entry " +
                             std::to_string(i + 1) + ": " + e.what());
        }
    }
    RestoreConfigDefaults();
    ClientSettings::Platform = platform;
    engine::Log::SetStderr(true);
}

}  // namespace

std::vector<std::string> CheckSource(const std::string& sourceDir, const BundleBuilder& buildBundle) {
    const fs::path source(sourceDir);
    std::vector<std::string> faults;
    PackManifest manifest;
    try {
        manifest = ReadManifest(sourceDir);
    } catch (const std::exception& e) {
        faults.push_back(e.what());
        return faults;
    }
    if (!fs::is_directory(source / "files")) faults.push_back("no files under " + (source / "files").string());

    IgnoreRules ignore = IgnoreRules::WithDefaults("");
    try {
        ignore = IgnoreRules::ForSource(source);
    } catch (const std::exception& e) {
        faults.push_back(e.what());
    }
    std::vector<std::string> folders = {"files"};
    if (!manifest.updateDir.empty()) folders.push_back(manifest.updateDir);
    const fs::path scratch = fs::temp_directory_path() / ("brimble-pack-check-" + std::to_string(::getpid()));
    for (const std::string& folder : folders) {
        // The files the pack would take: what .brimbleignore leaves out is not checked.
        for (const fs::path& p : ignore.PackedEntries(source / folder)) {
            const std::string rel = (fs::path(folder) / fs::relative(p, source / folder)).generic_string();
            if (fs::is_directory(p) && p.extension() == ".bnd") {
                if (!buildBundle) continue;
                std::error_code ec;
                fs::create_directories(scratch, ec);
                try {
                    buildBundle(p.string(), (scratch / p.filename()).string());
                    CheckBundleTemplates(p, rel, faults);
                } catch (const std::exception& e) {
                    faults.push_back("bundle " + p.filename().string() + ": " + e.what());
                }
            } else if (p.extension() == ".lua" && fs::is_regular_file(p)) {
                // The chunk name is the file as the author finds it, so the message reads
                // "files/lua/Main.lua:3: ...".
                if (std::string error = script::CheckSyntax(ReadOrEmpty(p), rel); !error.empty()) faults.push_back(error);
            }
        }
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    if (!manifest.gateFile.empty()) CheckGate(source, manifest.gateFile, faults);
    return faults;
}

}  // namespace brimble::tools
