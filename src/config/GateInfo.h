#pragma once
// The gate server's answer: the server directory, read from its JSON text.
//
// Members are matched by their exact names. A member that is missing or null reads as empty
// (0, the empty text, an empty list, a record of empty members); members the records do not
// name are ignored. A text that is not JSON, or a member of the wrong JSON type (a text where
// a number belongs, a fraction or a number beyond 32 bits for an integer, a list entry that
// is not an object), throws GateAnswerError naming the member.
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

namespace brimble {

// A gate answer that cannot be read or applied.
class GateAnswerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// One package-update entry: a new application package for a distribution channel.
struct PackageUpdateData {
    std::int32_t ChannelID = 0;
    std::string UpdateLink;
    std::string Remark;
    std::int32_t hintSwitch = 0;  // non-zero: show the announcement
};

// One server directory entry.
struct ServerListData {
    std::string ServerKey;
    std::string GameVersion;  // "min:max:check:revision", versions as "major.minor"
    std::string Platform;
    std::string Name;
    std::string GameServer;  // "host" or "host:port"
    std::string Resource;    // "host" or "host:postfix"
    std::string MaintainDesc;
    std::int32_t Status = 0;
    std::string ProxyAddress;
    std::string WhiteList;
    std::string SpecialSwitch;
};

struct GateData {
    std::vector<ServerListData> ServerList;
    std::vector<PackageUpdateData> PackageUpdate;

    // Reads the directory object alone.
    static GateData CreateFromJSON(const std::string& jsonStr);
};

// The whole answer.
struct GateInfo {
    std::int32_t StatusCode = 0;
    std::string Debug;
    GateData ServerInfo;

    static GateInfo CreateFromJSON(const std::string& jsonStr);
};

}  // namespace brimble
