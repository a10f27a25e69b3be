/*
 * Turns a parsed gate answer into settings: ApplyGateInfo picks the package entry by channel and
 * the server entry by platform, splits the colon-separated texts of the server entry and writes
 * the pieces to static fields of several concerns. The package step does not depend on the server
 * step, so the announcement has already changed when the call returns false or throws. An answer
 * without an entry for the channel leaves the earlier announcement in place.
 */
#include "config/GateAnnouncement.h"

#include <cctype>

#include "config/ClientSettings.h"
#include "config/GateInfo.h"
#include "config/HttpProxy.h"
#include "config/ServerDirectory.h"
#include "config/TextPieces.h"
#include "config/Versions.h"
#include "platform/engine/Log.h"

namespace brimble {

namespace {

using engine::Log;

// Ordinal substring search ignoring ASCII letter case. An empty needle matches nothing.
bool ContainsIgnoringCase(const std::string& haystack, const std::string& needle) {
    if (needle.empty() || needle.size() > haystack.size()) return false;
    // tolower is undefined for negative values other than EOF, so a char with its high bit set
    // goes through unsigned char first.
    auto lower = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
    for (size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        size_t j = 0;
        while (j < needle.size() && lower(haystack[i + j]) == lower(needle[j])) ++j;
        if (j == needle.size()) return true;
    }
    return false;
}

const std::string kSeparatorLine(54, '=');

}  // namespace

bool GateAnnouncement::ApplyGateInfo(const GateInfo& info) {
    const GateData& data = info.ServerInfo;

    // The package announcement for this build's channel, ahead of the server list.
    for (const PackageUpdateData& p : data.PackageUpdate) {
        if (p.ChannelID != ClientSettings::ChannelId) continue;
        Log::Info(kSeparatorLine);
        Log::Info("update link: " + p.UpdateLink);
        Log::Info("update hint: " + p.Remark);
        Log::Info("hint switch: " + std::to_string(p.hintSwitch));
        PackageUpdateLink = p.UpdateLink;
        PackageUpdateHint = p.Remark;
        EnablePackageUpdateHint = p.hintSwitch != 0;
        break;
    }

    for (const ServerListData& e : data.ServerList) {
        Log::Info(kSeparatorLine);
        Log::Info("platform: " + e.Platform);
        Log::Info("version: " + e.GameVersion);
        Log::Info("game server: " + e.GameServer);
        Log::Info("resources server: " + e.Resource);
        Log::Info("proxy address: " + e.ProxyAddress);
        Log::Info("white list: " + e.WhiteList);
        if (e.Platform != ClientSettings::currentPlatform()) continue;

        // Each setting is written as soon as its piece is read, so a malformed piece leaves
        // the settings before it set.
        try {
            const std::vector<std::string> game = SplitPieces(e.GameServer, ':');
            ServerDirectory::GameHost = game[0];
            // -1 stands for an entry without a port and replaces a port left by an earlier answer.
            ServerDirectory::GamePort = game.size() >= 2 ? ParseDecimal(game[1], "GameServer port") : -1;

            const std::vector<std::string> resource = SplitPieces(e.Resource, ':');
            ServerDirectory::ResourceHost = resource[0];
            ServerDirectory::ResourcePostfix = resource.size() >= 2 ? resource[1] : std::string();

            const std::vector<std::string> version = SplitPieces(e.GameVersion, ':');
            // With "1.0:1.5:1.6:321" the first three pieces give the versions and SvnVersion
            // becomes 321. With three pieces only, piece(3) throws after the three versions have
            // been written.
            auto piece = [&](size_t i) -> const std::string& {
                if (i >= version.size())
                    throw FormatError("GameVersion \"" + e.GameVersion + "\" has " + std::to_string(version.size()) +
                                      " pieces; four are needed");
                return version[i];
            };
            Versions::MinServerVersion = Versions::GetBigVersion(piece(0));
            Versions::MaxServerVersion = Versions::GetBigVersion(piece(1));
            Versions::CheckServerVersion = Versions::GetBigVersion(piece(2));
            ServerDirectory::SvnVersion = ParseDecimal(piece(3), "GameVersion revision");
        } catch (const FormatError& err) {
            throw GateAnswerError(std::string("gate answer: entry for ") + ClientSettings::currentPlatform() + ": " +
                                  err.what());
        }

        // Reached only when the three texts above were read without error, so a malformed entry
        // leaves the status, switch, maintenance text and proxy as they were.
        ServerStatus = e.Status;
        UseBackDoor = ContainsIgnoringCase(e.WhiteList, ClientSettings::deviceIdentifier());
        SpecialSwitch = e.SpecialSwitch;
        MaintainDesc = e.MaintainDesc;
        // The call is skipped when the entry repeats GateProxy. An empty address still goes
        // through while GateProxy is set.
        if (HttpProxy::GateProxy != e.ProxyAddress) HttpProxy::SetGameProxy(e.ProxyAddress);
        return true;
    }
    return false;
}

// Resets this struct's own fields only; the hosts, versions and proxy that ApplyGateInfo writes
// are left to the RestoreDefaults of their own classes.
void GateAnnouncement::RestoreDefaults() {
    PackageUpdateLink.clear();
    PackageUpdateHint.clear();
    EnablePackageUpdateHint = true;
    ServerStatus = 0;
    UseBackDoor = false;
    SpecialSwitch.clear();
    MaintainDesc.clear();
}

}  // namespace brimble
