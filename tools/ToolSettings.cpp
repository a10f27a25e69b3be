#include "ToolSettings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "net/DataDecode.h"

namespace brimble::tools {

ToolSettings LoadToolSettings(const std::string& path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot read the settings file " + path);
    nlohmann::json j;
    try {
        in >> j;
    } catch (const std::exception& e) {
        throw std::runtime_error("settings file " + path + " is not JSON: " + e.what());
    }
    auto text = [&](const char* section, const char* name, bool required) -> std::string {
        if (j.contains(section) && j[section].contains(name)) {
            if (!j[section][name].is_string())
                throw std::runtime_error(path + ": " + section + "." + name + " must be a text");
            return j[section][name].get<std::string>();
        }
        if (required) throw std::runtime_error(path + ": " + section + "." + name + " is missing");
        return {};
    };
    ToolSettings s;
    s.keyValueLua = text("Global", "KeyValueLua", true);
    s.keyValueProto = text("Global", "KeyValueProto", true);
    s.iv = text("DataDecode", "IV", true);
    s.dplusKey = text("NetworkFetcher", "DPlusKey", false);
    if (j.contains("NetworkFetcher") && j["NetworkFetcher"].contains("DPlusEncryptEnabled"))
        s.dplusEncrypt = j["NetworkFetcher"]["DPlusEncryptEnabled"].get<bool>();
    DataDecode::IV = s.iv;
    return s;
}

}  // namespace brimble::tools
