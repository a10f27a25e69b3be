#pragma once
// SkeletonData: what a skeletal animation can play, reduced to what the host observes of it:
// named animations, each with a duration and named events at times within it. Poses and
// meshes are not modelled.
//
// Built from code (AddAnimation, AddEvent) or read from a small JSON document:
//
//   {
//     "events": { "hit": { "int": 1, "float": 0.5, "string": "left" } },      (optional)
//     "animations": {
//       "Loading": { "duration": 1.5,
//                    "events": [ { "name": "hit", "time": 0.25, "int": 2 } ] }  (optional)
//     }
//   }
//
// An event named in an animation but not under "events" is defined with empty defaults.
// A key's "int", "float" and "string" override the definition's values for that key.
// What it promises: a document that is not valid JSON or not of this shape, a negative or
// non-finite duration, or an event time outside 0 to the duration, is refused with a
// SkeletonDataError that names the animation, the event and what was wrong; nothing is
// partly loaded. Animation names are compared exactly.
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace brimble::skeleton {

class SkeletonDataError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// An event definition: its name and default values.
struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

// One event on an animation's timeline.
struct EventKey {
    std::string name;  // an EventData of the same skeleton
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
};

struct AnimationData {
    std::string name;
    float duration = 0;
    std::vector<EventKey> events;  // ordered by time (stable for equal times)
};

class SkeletonData {
public:
    std::string name;  // for log lines

    // Adds or replaces an animation. Its event keys are sorted by time, and events not yet
    // defined are defined with empty defaults. Throws SkeletonDataError on bad values.
    void AddAnimation(AnimationData animation);
    // Adds or replaces an event definition.
    void AddEvent(EventData event);

    const AnimationData* FindAnimation(std::string_view name) const;
    const EventData* FindEvent(std::string_view name) const;
    const std::vector<AnimationData>& animations() const { return m_animations; }
    const std::vector<EventData>& events() const { return m_events; }

    static SkeletonData FromJson(std::string_view text, std::string name = {});
    // Reads a file holding such a document; an unreadable file is a SkeletonDataError.
    static SkeletonData FromFile(const std::string& path);

private:
    std::vector<AnimationData> m_animations;
    std::vector<EventData> m_events;
};

}  // namespace brimble::skeleton
