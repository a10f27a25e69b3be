/*
 * Builds the named animations and events of a skeleton, either through direct calls to AddEvent
 * and AddAnimation or from a JSON document, and refuses bad input with SkeletonDataError. FromFile
 * reads the bytes and hands them to FromJson, which checks the shape of each member and passes the
 * results to the same two Add methods, so parsed and hand-built data meet the same checks. Event
 * definitions go in before animations because the keys take their default values from them.
 * FromJson fills a local object, so a document that fails midway yields no partial skeleton.
 */
#include "platform/skeleton/SkeletonData.h"

#include "platform/engine/JsonText.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

namespace brimble::skeleton {

using nlohmann::json;

namespace {

// Runs before AddAnimation changes anything, so a refused animation leaves the skeleton as it was.
// The finite tests are separate because NaN would pass the comparisons. Both ends of the range are
// allowed: with a duration of 2, a key at 2 is accepted and one at 2.5 is refused.
void CheckAnimation(const AnimationData& a, const std::string& where) {
    if (a.name.empty()) throw SkeletonDataError(where + ": an animation has an empty name");
    if (!std::isfinite(a.duration) || a.duration < 0)
        throw SkeletonDataError(where + ": animation '" + a.name + "': duration must be a number of seconds >= 0");
    for (const auto& key : a.events) {
        if (key.name.empty()) throw SkeletonDataError(where + ": animation '" + a.name + "': an event has an empty name");
        if (!std::isfinite(key.time) || key.time < 0 || key.time > a.duration)
            throw SkeletonDataError(where + ": animation '" + a.name + "': event '" + key.name +
                                    "': time must lie between 0 and the duration");
    }
}

const char* Kind(const json& v) {
    if (v.is_null()) return "null";
    if (v.is_boolean()) return "a boolean";
    if (v.is_number()) return "a number";
    if (v.is_string()) return "a text";
    if (v.is_array()) return "an array";
    return "an object";
}

// Optional member of an object with a given JSON kind; throws naming `where` otherwise.
template <class T>
bool Member(const json& object, const char* key, T& out, const std::string& where) {
    auto it = object.find(key);
    // An absent member leaves `out` untouched, which is how callers keep a default they set
    // beforehand. A member written as null is present, so it fails the kind check instead of
    // counting as absent.
    if (it == object.end()) return false;
    bool ok;
    // For an int, a value stored as floating point is refused even when whole, such as 3.0; the
    // last branch takes integers as well as fractions.
    if constexpr (std::is_same_v<T, std::string>)
        ok = it->is_string();
    else if constexpr (std::is_same_v<T, int>)
        ok = it->is_number_integer() && it->get<std::int64_t>() >= INT32_MIN && it->get<std::int64_t>() <= INT32_MAX;
    else
        ok = it->is_number();
    if (!ok)
        throw SkeletonDataError(where + ": \"" + key + "\" is " + Kind(*it) + ", expected " +
                                (std::is_same_v<T, std::string> ? "a text"
                                 : std::is_same_v<T, int>       ? "an integer"
                                                                : "a number"));
    out = it->get<T>();
    return true;
}

}  // namespace

void SkeletonData::AddEvent(EventData event) {
    if (event.name.empty()) throw SkeletonDataError("skeleton '" + name + "': an event has an empty name");
    // A repeated name overwrites the definition in its place, so a pointer FindEvent gave out
    // earlier then shows the new values.
    for (auto& e : m_events)
        if (e.name == event.name) {
            e = std::move(event);
            return;
        }
    m_events.push_back(std::move(event));
}

void SkeletonData::AddAnimation(AnimationData animation) {
    CheckAnimation(animation, "skeleton '" + name + "'");
    // Playback needs ascending times; the stable sort keeps keys with equal times in the order
    // they were given.
    std::stable_sort(animation.events.begin(), animation.events.end(),
                     [](const EventKey& a, const EventKey& b) { return a.time < b.time; });
    // Gives every key's name a definition. One made here holds zeros and an empty text, not the
    // key's own values: an undeclared event whose key has int 5 is still defined with int 0. It
    // stays even if the animation is replaced later.
    for (const auto& key : animation.events)
        if (!FindEvent(key.name)) m_events.push_back(EventData{key.name, 0, 0, {}});
    for (auto& a : m_animations)
        if (a.name == animation.name) {
            a = std::move(animation);
            return;
        }
    m_animations.push_back(std::move(animation));
}

const AnimationData* SkeletonData::FindAnimation(std::string_view animationName) const {
    for (const auto& a : m_animations)
        if (a.name == animationName) return &a;
    return nullptr;
}

const EventData* SkeletonData::FindEvent(std::string_view eventName) const {
    for (const auto& e : m_events)
        if (e.name == eventName) return &e;
    return nullptr;
}

SkeletonData SkeletonData::FromJson(std::string_view text, std::string dataName) {
    SkeletonData data;
    data.name = std::move(dataName);
    const std::string where = "skeleton '" + data.name + "'";
    json doc;
    // Both kinds of parse failure are turned into SkeletonDataError, with the skeleton's name in
    // front.
    try {
        doc = JsonText::Parse(std::string(text));
    } catch (const JsonTextError& e) {  // not JSON, or a number too large: names the member
        throw SkeletonDataError(where + ": not valid JSON " + e.what());
    } catch (const json::exception& e) {
        throw SkeletonDataError(where + ": not valid JSON: " + e.what());
    }
    if (!doc.is_object())
        throw SkeletonDataError(where + ": the document is " + std::string(Kind(doc)) + ", expected an object");

    if (auto events = doc.find("events"); events != doc.end()) {
        if (!events->is_object())
            throw SkeletonDataError(where + ": \"events\" is " + std::string(Kind(*events)) + ", expected an object");
        for (const auto& [eventName, def] : events->items()) {
            const std::string at = where + ": event '" + eventName + "'";
            if (!def.is_object()) throw SkeletonDataError(at + " is " + std::string(Kind(def)) + ", expected an object");
            EventData e;
            e.name = eventName;
            Member(def, "int", e.intValue, at);
            Member(def, "float", e.floatValue, at);
            Member(def, "string", e.stringValue, at);
            data.AddEvent(std::move(e));
        }
    }

    auto animations = doc.find("animations");
    // Unlike "events", this member is required, though an empty object passes and gives a skeleton
    // without animations.
    if (animations == doc.end()) throw SkeletonDataError(where + ": \"animations\" is missing");
    if (!animations->is_object())
        throw SkeletonDataError(where + ": \"animations\" is " + std::string(Kind(*animations)) + ", expected an object");
    for (const auto& [animationName, def] : animations->items()) {
        const std::string at = where + ": animation '" + animationName + "'";
        if (!def.is_object()) throw SkeletonDataError(at + " is " + std::string(Kind(def)) + ", expected an object");
        AnimationData a;
        a.name = animationName;
        if (!Member(def, "duration", a.duration, at)) throw SkeletonDataError(at + ": \"duration\" is missing");
        if (auto keys = def.find("events"); keys != def.end()) {
            if (!keys->is_array())
                throw SkeletonDataError(at + ": \"events\" is " + std::string(Kind(*keys)) + ", expected an array");
            // Counts from zero, so the first key is reported as event #0.
            int index = 0;
            for (const auto& k : *keys) {
                const std::string keyAt = at + ": event #" + std::to_string(index++);
                if (!k.is_object()) throw SkeletonDataError(keyAt + " is " + std::string(Kind(k)) + ", expected an object");
                EventKey key;
                if (!Member(k, "name", key.name, keyAt)) throw SkeletonDataError(keyAt + ": \"name\" is missing");
                if (!Member(k, "time", key.time, keyAt)) throw SkeletonDataError(keyAt + ": \"time\" is missing");
                // Start from the definition's values, then let the key override them one by one.
                // If the definition has int 3, a key without "int" gets 3 and a key with "int" 5
                // gets 5.
                if (const EventData* e = data.FindEvent(key.name)) {
                    key.intValue = e->intValue;
                    key.floatValue = e->floatValue;
                    key.stringValue = e->stringValue;
                }
                Member(k, "int", key.intValue, keyAt);
                Member(k, "float", key.floatValue, keyAt);
                Member(k, "string", key.stringValue, keyAt);
                a.events.push_back(std::move(key));
            }
        }
        // Times are checked against the duration and sorted here, so the array may list its keys
        // in any order.
        data.AddAnimation(std::move(a));
    }
    return data;
}

SkeletonData SkeletonData::FromFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw SkeletonDataError("skeleton file " + path + " cannot be read");
    std::ostringstream text;
    // An empty file sets the fail state of `text`, but str() still returns an empty string, which
    // goes on to the parser.
    text << in.rdbuf();
    // The path doubles as the skeleton's name, so errors in the content name the file.
    return FromJson(text.str(), path);
}

}  // namespace brimble::skeleton
