/*
 * Turns the settings file into checked keys for the tools. LoadToolSettings parses the file
 * through ReadSettingsJson, then fetches each member through small lambdas that check presence,
 * type and length, and throws at the first one that fails. The shared DataDecode::IV is assigned
 * last, so a rejected file leaves it as it was.
 */
#include "ToolSettings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "codec/DataDecode.h"

namespace brimble::tools {

nlohmann::json ReadSettingsJson(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read the settings file " + path);
    nlohmann::json j;
    try {
        in >> j;
    } catch (const std::exception& e) {
        // The parser's own message does not know the path, so it is wrapped with it.
        throw std::runtime_error("settings file " + path + " is not JSON: " + e.what());
    }
    return j;
}

ToolSettings LoadToolSettings(const std::string& path) {
    nlohmann::json j = ReadSettingsJson(path);
    auto text = [&](const char* section, const char* name, bool required) -> std::string {
        // contains is false for a value that is not an object, so a section of the wrong kind
        // counts as missing.
        if (j.contains(section) && j[section].contains(name)) {
            if (!j[section][name].is_string())
                throw std::runtime_error(path + ": " + section + "." + name + " must be a text");
            return j[section][name].get<std::string>();
        }
        // An absent optional member gives an empty text, but a present one of the wrong type
        // throws either way.
        if (required) throw std::runtime_error(path + ": " + section + "." + name + " is missing");
        return {};
    };
    // Keys the ciphers would refuse are reported here, naming the member, rather than by the
    // first operation that uses them.
    auto aesKey = [&](const char* section, const char* name) {
        std::string key = text(section, name, true);
        // size() counts bytes, not characters, so a non-ASCII character in a key counts more than
        // once.
        if (key.size() != 16 && key.size() != 24 && key.size() != 32)
            throw std::runtime_error(path + ": " + section + "." + name + " must be 16, 24 or 32 bytes, not " +
                                     std::to_string(key.size()));
        return key;
    };
    ToolSettings s;
    s.keyValueLua = aesKey("Global", "KeyValueLua");
    s.keyValueProto = aesKey("Global", "KeyValueProto");
    s.iv = text("DataDecode", "IV", true);
    if (s.iv.size() != 16)
        throw std::runtime_error(path + ": DataDecode.IV must be 16 bytes, not " + std::to_string(s.iv.size()));
    s.dplusKey = text("NetworkFetcher", "DPlusKey", false);
    if (!s.dplusKey.empty() && s.dplusKey.size() != 8)
        throw std::runtime_error(path + ": NetworkFetcher.DPlusKey must be 8 bytes, not " +
                                 std::to_string(s.dplusKey.size()));
    // Without this member the struct's default, true, stays.
    if (j.contains("NetworkFetcher") && j["NetworkFetcher"].contains("DPlusEncryptEnabled")) {
        const auto& flag = j["NetworkFetcher"]["DPlusEncryptEnabled"];
        if (!flag.is_boolean())
            throw std::runtime_error(path + ": NetworkFetcher.DPlusEncryptEnabled must be true or false");
        s.dplusEncrypt = flag.get<bool>();
    }
    DataDecode::IV = s.iv;
    return s;
}

}  // namespace brimble::tools
