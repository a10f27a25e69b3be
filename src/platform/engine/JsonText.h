#pragma once
// JsonText: reads a JSON text so that a fault names where it lies.
//
// The reader's own messages name a line and a column; a settings file or a gate answer is
// easier to mend when the message also names the member being read, as a path of member
// names and list positions ("HttpManager.GateTimeout", "ServerInfo.ServerList[1].Status").
#include <stdexcept>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace brimble {

class JsonTextError : public std::runtime_error {
public:
    JsonTextError(std::string member, bool repeatedMember, const std::string& message)
        : std::runtime_error(message), m_member(std::move(member)), m_repeated(repeatedMember) {}
    // The path of the member being read when the fault showed (for a repeated member, of
    // the object holding it); empty at the top level.
    const std::string& member() const noexcept { return m_member; }
    // True when the text is JSON but names a member twice; false when it is not JSON.
    bool repeatedMember() const noexcept { return m_repeated; }

private:
    std::string m_member;
    bool m_repeated;
};

class JsonText {
public:
    // Parses `text`. A text that is not JSON (a number out of range such as 1e400 among
    // them) throws JsonTextError: "at <member>: <the reader's message>" ("at the top level"
    // outside every member). With `refuseRepeatedMembers`, a member named twice in
    // one object throws as well ("member \"x\" appears twice"), since the reader would
    // quietly keep the last.
    static nlohmann::json Parse(const std::string& text, bool refuseRepeatedMembers = false);
    // A value's kind in words, for a message that says what was found: "a fraction", "a
    // number", "a text", "a boolean", "a list", "an object" or "null".
    static const char* KindOf(const nlohmann::json& value);
};

}  // namespace brimble
