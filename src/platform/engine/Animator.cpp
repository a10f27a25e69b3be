/*
 * Keeps the clock of named animations: Begin starts one by name, Update moves its time forward
 * each frame, and m_queue holds the names that follow. Play and PlayInOrder both go through Begin,
 * which is the single place that sets m_current and records the start in m_played.
 */
#include "platform/engine/Animator.h"

#include <cmath>

#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/Log.h"
#include "platform/engine/Time.h"

namespace brimble::engine {

const Animator::Clip* Animator::Find(std::string_view name) const {
    for (const auto& c : clips)
        if (c.name == name) return &c;
    return nullptr;
}

bool Animator::Begin(std::string_view name) {
    // An unknown name returns before any state changes, so after a failed Play the animation
    // already running goes on, although its queue is gone.
    if (!Find(name)) {
        Log::Warning("Animator on " + (gameObject() ? gameObject()->name() : std::string("?")) + ": no animation " +
                     std::string(name));
        return false;
    }
    m_current = std::string(name);
    m_time = 0;
    m_playing = true;
    m_played.push_back(m_current);
    return true;
}

bool Animator::Play(std::string_view name) {
    m_queue.clear();
    return Begin(name);
}

void Animator::PlayInOrder(const std::vector<std::string>& names) {
    m_queue.assign(names.begin(), names.end());
    // Cleared first, so that a list without one known name leaves the animator stopped rather than
    // still on the old animation.
    m_playing = false;
    while (!m_queue.empty()) {
        std::string next = std::move(m_queue.front());
        m_queue.pop_front();
        if (Begin(next)) break;
    }
}

void Animator::Stop() {
    m_queue.clear();
    m_playing = false;
}

void Animator::Update() {
    if (!m_playing) return;
    // A negative or non-finite speed counts as 0: the time stands still but the animation stays
    // the playing one.
    float left = Time::deltaTime() * (std::isfinite(speed) ? std::max(speed, 0.0f) : 0.0f);
    // Each pass ends the current animation when its length is reached and starts the next
    // with the time left over; zero-length ones end in the same frame.
    for (int guard = 0; m_playing && guard < 10000; ++guard) {
        const Clip* clip = Find(m_current);
        // Looked up afresh in each pass because clips is public and may have changed; a clip that
        // is gone has length 0 and ends at once.
        const float length = clip ? std::max(clip->length, 0.0f) : 0.0f;
        if (m_time + left < length) {
            m_time += left;
            return;
        }
        // With "Panel1" of 0.5 s at 0.4 and 0.3 s to spend, 0.1 finishes it and the next animation
        // starts with 0.2.
        left -= length - m_time;
        m_time = length;
        m_playing = false;
        while (!m_queue.empty()) {
            std::string next = std::move(m_queue.front());
            m_queue.pop_front();
            if (Begin(next)) break;
        }
    }
}

void RegisterAnimatorType() {
    ComponentRegistry::Instance()
        .Register<Animator>("Animator")
        .Raw(
            "clips",
            [](Animator& a, const FieldValue& v, const FieldContext&) {
                if (!v.is_array()) throw FieldError("expected an array of {\"name\", \"length\"}");
                // Filled apart from a.clips, so a fault in a later clip throws with the
                // component's old list intact.
                std::vector<Animator::Clip> clips;
                for (const auto& c : v) {
                    if (!c.is_object() || !c.contains("name") || !c["name"].is_string())
                        throw FieldError("each clip needs a \"name\" text");
                    Animator::Clip clip{c["name"].get<std::string>(), 0};
                    if (c.contains("length")) {
                        if (!c["length"].is_number() || !std::isfinite(c["length"].get<double>()) ||
                            c["length"].get<double>() < 0)
                            throw FieldError("clip " + clip.name + ": \"length\" must be a number of seconds >= 0");
                        clip.length = c["length"].get<float>();
                    }
                    clips.push_back(std::move(clip));
                }
                a.clips = std::move(clips);
            },
            "an array of {\"name\": text, \"length\": seconds}",
            [](const Animator& a) {
                FieldValue clips = FieldValue::array();
                for (const auto& clip : a.clips) clips.push_back({{"name", clip.name}, {"length", WriteField(clip.length)}});
                return clips;
            })
        .Field("speed", &Animator::speed);
}

}  // namespace brimble::engine
