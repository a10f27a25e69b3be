#include "platform/engine/JsonText.h"

#include <set>
#include <vector>

#include <nlohmann/json.hpp>

namespace brimble {

namespace {

using nlohmann::json;

// One object or list being read.
struct Frame {
    bool list = false;
    std::string key;             // objects: the member being read
    std::size_t next = 0;        // lists: the position of the next element
    std::size_t position = 0;    // this frame's position in the list that holds it
    std::set<std::string> seen;  // objects: the member names so far
};

// The path of the member being read: the innermost list position is the element that has
// not been counted yet.
std::string PathOf(const std::vector<Frame>& frames) {
    std::string path;
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& f = frames[i];
        if (f.list) {
            // An open child has already moved next past itself, so its saved position is used:
            // inside the second element next is 2, but the index is 1.
            const std::size_t at = i + 1 < frames.size() ? frames[i + 1].position : f.next;
            path += "[" + std::to_string(at) + "]";
        } else if (!f.key.empty()) {
            if (!path.empty()) path += ".";
            path += f.key;
        }
    }
    return path;
}

}  // namespace

json JsonText::Parse(const std::string& text, bool refuseRepeatedMembers) {
    std::vector<Frame> frames;
    std::string repeated, repeatedAt;
    auto open = [&frames](bool list) {
        Frame f;
        f.list = list;
        if (!frames.empty() && frames.back().list) f.position = frames.back().next++;
        frames.push_back(std::move(f));
    };
    json::parser_callback_t track = [&](int, json::parse_event_t event, json& parsed) {
        switch (event) {
            case json::parse_event_t::object_start: open(false); break;
            case json::parse_event_t::array_start: open(true); break;
            case json::parse_event_t::object_end:
            case json::parse_event_t::array_end:
                if (!frames.empty()) frames.pop_back();
                break;
            case json::parse_event_t::key:
                if (!frames.empty()) {
                    Frame& f = frames.back();
                    f.key.clear();
                    std::string name = parsed.get<std::string>();
                    if (!f.seen.insert(name).second && repeated.empty()) {
                        repeated = name;
                        repeatedAt = PathOf(frames);  // the object that holds it
                    }
                    f.key = std::move(name);
                }
                break;
            case json::parse_event_t::value:
                if (!frames.empty() && frames.back().list) ++frames.back().next;
                break;
        }
        return true;
    };
    json doc;
    try {
        doc = json::parse(text, track);
    } catch (const json::exception& e) {
        const std::string member = PathOf(frames);
        throw JsonTextError(member, false,
                            "at " + (member.empty() ? std::string("the top level") : member) + ": " + e.what());
    }
    if (refuseRepeatedMembers && !repeated.empty()) {
        throw JsonTextError(
            repeatedAt, true,
            "member \"" + repeated + "\" appears twice" + (repeatedAt.empty() ? std::string() : " in " + repeatedAt));
    }
    return doc;
}

const char* JsonText::KindOf(const json& value) {
    // Tested first, because is_number is also true for fractions.
    if (value.is_number_float()) return "a fraction";
    if (value.is_number()) return "a number";
    if (value.is_string()) return "a text";
    if (value.is_boolean()) return "a boolean";
    if (value.is_array()) return "a list";
    if (value.is_object()) return "an object";
    return "null";
}

}  // namespace brimble
