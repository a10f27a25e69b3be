#pragma once
// ComicSequence: the data of a comic, a sequence of pages, each an animator with the names of
// the animations it plays in order. The host only holds the data (from the scene or built by
// the scripts); the scripts play it, for example page:Play() or with the animator itself.
#include <memory>
#include <string>
#include <vector>

#include "platform/engine/Animator.h"
#include "platform/engine/Component.h"
#include "platform/engine/Object.h"

namespace brimble {

// One page. Shared between the sequence and the scripts, so a script changes the page itself.
struct ComicPage {
    engine::WeakRef<engine::Animator> animator;  // null once its object is destroyed
    std::vector<std::string> AnimationSequence;

    // Plays AnimationSequence in order on the animator; false when there is no animator.
    bool Play() const;
};

class ComicSequence : public engine::Component {
public:
    std::vector<std::shared_ptr<ComicPage>> PageSequence;
};

// Registers ComicSequence (PageSequence: [{"animator": {"object": path}, "AnimationSequence":
// [names]}], the animator being the Animator of the object at that path in the copy) and
// LuaLocalize (key) with the component registry.
void RegisterComicAndLocalizeTypes();

}  // namespace brimble
