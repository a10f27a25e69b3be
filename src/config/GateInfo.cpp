/*
 * Turns the gate's JSON answer into plain structs, checking types on the way. Both CreateFromJSON
 * functions parse the text into an object and pass it down through the readers, which copy each
 * value out, so the result does not depend on the parsed document. A missing or null member
 * becomes 0, an empty text or an empty list, while a value of the wrong type throws
 * GateAnswerError. Each reader carries the path walked so far, so that the error can name the
 * exact spot.
 */
#include "config/GateInfo.h"

#include <limits>

#include <nlohmann/json.hpp>

#include "platform/engine/JsonText.h"

namespace brimble {

namespace {

using nlohmann::json;

// Marked noreturn, which lets ReadInt end in a call to it without a return value. The message
// gives the kind of value found, not the value.
[[noreturn]] void Wrong(const std::string& where, const std::string& expected, const json& v) {
    throw GateAnswerError("gate answer: " + where + " should be " + expected + ", found " + JsonText::KindOf(v));
}

// The member, or nullptr when it is missing or null.
const json* Member(const json& obj, const char* name) {
    // The pointer returned refers into obj, so it must not outlive the parsed document.
    auto it = obj.find(name);
    if (it == obj.end() || it->is_null()) return nullptr;
    return &*it;
}

std::int32_t ReadInt(const json& obj, const char* name, const std::string& where) {
    const json* v = Member(obj, name);
    if (!v) return 0;
    const std::string path = where + name;
    // The unsigned case comes first because is_number_integer is also true for unsigned values.
    // Read as a signed 64-bit number, 18446744073709551615 would turn into -1 and pass the range
    // check. Here 2147483647 is accepted and 2147483648 throws.
    if (v->is_number_unsigned()) {
        const auto n = v->get<std::uint64_t>();
        if (n > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max()))
            throw GateAnswerError("gate answer: " + path + " is beyond the 32-bit range");
        return static_cast<std::int32_t>(n);
    }
    if (v->is_number_integer()) {
        const auto n = v->get<std::int64_t>();
        if (n < std::numeric_limits<std::int32_t>::min() || n > std::numeric_limits<std::int32_t>::max())
            throw GateAnswerError("gate answer: " + path + " is beyond the 32-bit range");
        return static_cast<std::int32_t>(n);
    }
    // Fractions, and numbers written as 1.0, end here too, as the parser stores them as floating
    // point.
    Wrong(path, "a whole number", *v);
}

// Numbers are not converted to text. A caller cannot tell a missing member from an empty text.
std::string ReadString(const json& obj, const char* name, const std::string& where) {
    const json* v = Member(obj, name);
    if (!v) return {};
    if (!v->is_string()) Wrong(where + name, "a text", *v);
    return v->get<std::string>();
}

// Calls read(entry, path) for each object of the list member.
template <class T, class Read>
std::vector<T> ReadList(const json& obj, const char* name, const std::string& where, Read read) {
    std::vector<T> out;
    const json* v = Member(obj, name);
    if (!v) return out;
    if (!v->is_array()) Wrong(where + name, "a list", *v);
    for (size_t i = 0; i < v->size(); ++i) {
        const std::string path = where + name + "[" + std::to_string(i) + "]";
        const json& e = (*v)[i];
        // Null is tolerated for the list as a whole but not for an entry, which would otherwise
        // silently shift the positions of those after it.
        if (!e.is_object()) Wrong(path, "an object", e);
        // The dot is added for the next level: entry 2 of ServerList under "ServerInfo." passes on
        // "ServerInfo.ServerList[2].", and a bad Status is reported as
        // "ServerInfo.ServerList[2].Status".
        out.push_back(read(e, path + "."));
    }
    return out;
}

// Only types are checked; what the texts and the status contain is left to the users of the
// struct. Members not named here are ignored.
ServerListData ReadServer(const json& o, const std::string& w) {
    ServerListData d;
    d.ServerKey = ReadString(o, "ServerKey", w);
    d.GameVersion = ReadString(o, "GameVersion", w);
    d.Platform = ReadString(o, "Platform", w);
    d.Name = ReadString(o, "Name", w);
    d.GameServer = ReadString(o, "GameServer", w);
    d.Resource = ReadString(o, "Resource", w);
    d.MaintainDesc = ReadString(o, "MaintainDesc", w);
    d.Status = ReadInt(o, "Status", w);
    d.ProxyAddress = ReadString(o, "ProxyAddress", w);
    d.WhiteList = ReadString(o, "WhiteList", w);
    d.SpecialSwitch = ReadString(o, "SpecialSwitch", w);
    return d;
}

PackageUpdateData ReadPackage(const json& o, const std::string& w) {
    PackageUpdateData d;
    d.ChannelID = ReadInt(o, "ChannelID", w);
    d.UpdateLink = ReadString(o, "UpdateLink", w);
    d.Remark = ReadString(o, "Remark", w);
    d.hintSwitch = ReadInt(o, "hintSwitch", w);
    return d;
}

GateData ReadData(const json& o, const std::string& w) {
    GateData d;
    d.ServerList = ReadList<ServerListData>(o, "ServerList", w, ReadServer);
    d.PackageUpdate = ReadList<PackageUpdateData>(o, "PackageUpdate", w, ReadPackage);
    return d;
}

json ParseObject(const std::string& text) {
    json doc;
    try {
        doc = JsonText::Parse(text);
    } catch (const JsonTextError& e) {
        // Rethrown as GateAnswerError so that callers meet the same type for broken JSON and for a
        // wrong shape.
        throw GateAnswerError(std::string("gate answer is not JSON ") + e.what());
    }
    if (!doc.is_object()) Wrong("the answer", "an object", doc);
    return doc;
}

}  // namespace

// Reads the data from the top level of the text, so paths in errors start at "ServerList" without
// a prefix.
GateData GateData::CreateFromJSON(const std::string& jsonStr) { return ReadData(ParseObject(jsonStr), ""); }

GateInfo GateInfo::CreateFromJSON(const std::string& jsonStr) {
    const json doc = ParseObject(jsonStr);
    GateInfo info;
    info.StatusCode = ReadInt(doc, "StatusCode", "");
    info.Debug = ReadString(doc, "Debug", "");
    // Without ServerInfo the status code and debug text are still returned, and the data keeps its
    // default.
    if (const json* v = Member(doc, "ServerInfo")) {
        if (!v->is_object()) Wrong("ServerInfo", "an object", *v);
        info.ServerInfo = ReadData(*v, "ServerInfo.");
    }
    return info;
}

}  // namespace brimble
