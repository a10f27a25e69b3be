#pragma once
// The keys the tools need, read from the host's settings file (the same JSON file): the
// script key, the protocol key, the AES IV and the HTTP DNS key.
#include <nlohmann/json.hpp>
#include <string>

namespace brimble::tools {

struct ToolSettings {
    std::string keyValueLua;
    std::string keyValueProto;
    std::string iv;
    std::string dplusKey;
    bool dplusEncrypt = true;
};

// The settings file's JSON document; throws std::runtime_error naming the file when it cannot
// be read or is not JSON.
nlohmann::json ReadSettingsJson(const std::string& path);

// Reads the file; throws std::runtime_error naming the file and the member that is missing,
// of the wrong type, or of a length its cipher refuses (AES keys 16, 24 or 32 bytes, the IV
// 16, the HTTP DNS key 8). Also sets DataDecode::IV.
ToolSettings LoadToolSettings(const std::string& path);

}  // namespace brimble::tools
