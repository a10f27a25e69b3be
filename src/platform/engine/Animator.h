#pragma once
// Animator: plays named animations of known length on its object, one at a time, and can
// queue several to play in order (a comic page plays its panels this way). What an animation
// moves is not modelled; the animator keeps time, so scripts and tests see what plays when.
//
//   auto* a = object->AddComponent<Animator>();
//   a->clips = {{"Panel1", 0.5f}, {"Panel2", 1.0f}};
//   a->PlayInOrder({"Panel1", "Panel2"});   // Panel1 now, Panel2 when Panel1 has ended
//
// What it promises: an animation advances by the scaled frame time × speed in each Update
// of the enabled component; when it reaches its length the next queued one starts with the
// time left over; the last one holds its end (isPlaying false, currentAnimation kept). A name
// the animator does not have is refused with a warning naming it and the object (Play returns
// false; PlayInOrder skips it). Main thread only.
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/engine/Component.h"

namespace brimble::engine {

class Animator : public Component {
public:
    struct Clip {
        std::string name;
        float length = 0;  // seconds, >= 0
    };
    std::vector<Clip> clips;
    float speed = 1;

    // Starts the named animation from its beginning; the queue is emptied.
    bool Play(std::string_view name);
    // Plays the names one after the other, replacing what plays and what was queued.
    void PlayInOrder(const std::vector<std::string>& names);
    void Stop();

    bool HasAnimation(std::string_view name) const { return Find(name) != nullptr; }
    const std::string& currentAnimation() const { return m_current; }
    // Seconds into the current animation.
    float time() const { return m_time; }
    bool isPlaying() const { return m_playing; }
    // How many animations wait behind the current one.
    int queuedCount() const { return static_cast<int>(m_queue.size()); }
    // Every animation started so far, in order (for scripts that follow a sequence, and tests).
    const std::vector<std::string>& played() const { return m_played; }

protected:
    void Update() override;

private:
    const Clip* Find(std::string_view name) const;
    bool Begin(std::string_view name);

    std::string m_current;
    float m_time = 0;
    bool m_playing = false;
    std::deque<std::string> m_queue;
    std::vector<std::string> m_played;
};

// Registers Animator (fields clips: [{"name", "length"}], speed) with the component registry.
void RegisterAnimatorType();

}  // namespace brimble::engine
