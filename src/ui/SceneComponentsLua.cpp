#include "ui/SceneComponentsLua.h"

#include <optional>
#include <stdexcept>

#include "framework/LuaBridge.h"
#include "framework/ScriptHost.h"
#include "platform/engine/Animator.h"
#include "platform/engine/Audio.h"
#include "platform/engine/ComponentRegistry.h"
#include "platform/engine/GameObject.h"
#include "platform/script/LuaState.h"
#include "resources/SoundManager.h"
#include "ui/ComicSequence.h"
#include "ui/LuaLocalize.h"
#include "ui/SkeletonEventTracker.h"

namespace brimble {

using engine::Animator;
using engine::GameObject;
using script::LuaFunctionRef;

void BindSceneComponents(script::LuaState& lua) {
    lua.Class<SkeletonEventTracker>("SkeletonEventTracker",
                                    "A component that passes a skeletal animation's events to script functions.")
        .Method(
            "AddEventListener", [](SkeletonEventTracker& t, LuaFunctionRef f) { t.AddEventListener(std::move(f)); },
            "tracker:AddEventListener(func): func(eventName, gameObject) for every animation event; adding "
            "the same function again does nothing.")
        .Method(
            "RemoveEventListener", [](SkeletonEventTracker& t, LuaFunctionRef f) { t.RemoveEventListener(std::move(f)); },
            "tracker:RemoveEventListener(func): no more events for func.")
        .Property(
            "listenerCount", [](SkeletonEventTracker& t) { return static_cast<int>(t.listenerCount()); },
            "Number of functions listening.")
        .Function("Get", &ComponentOf<SkeletonEventTracker>,
                  "SkeletonEventTracker.Get(gameObject): the object's tracker, or nil.");

    lua.Class<Animator>("Animator", "A component that plays named animations.")
        .Method(
            "Play", [](Animator& a, const std::string& name) { return a.Play(name); },
            "animator:Play(name): false (logged) when it has no such animation.")
        .Method(
            "PlayInOrder", [](Animator& a, const std::vector<std::string>& names) { a.PlayInOrder(names); },
            "animator:PlayInOrder({names}): each after the previous has ended.")
        .Method(
            "Stop", [](Animator& a) { a.Stop(); }, "animator:Stop(): stops the animation and any queued ones.")
        .Method(
            "HasAnimation", [](Animator& a, const std::string& name) { return a.HasAnimation(name); },
            "animator:HasAnimation(name): whether it has that animation.")
        .Property(
            "currentAnimation", [](Animator& a) { return a.currentAnimation(); }, "The animation playing, or empty.")
        .Property(
            "isPlaying", [](Animator& a) { return a.isPlaying(); }, "Whether an animation is playing.")
        .Property(
            "time", [](Animator& a) { return a.time(); }, "Seconds into the current animation.")
        .Function("Get", &ComponentOf<Animator>, "Animator.Get(gameObject): the object's animator, or nil.");

    lua.Class<ComicPage>("ComicPage", "One page of a comic sequence: an animator and the animations it plays in order.")
        .Constructor(
            [](std::optional<Animator*> animator, std::optional<std::vector<std::string>> names) {
                auto page = std::make_shared<ComicPage>();
                page->animator = animator.value_or(nullptr);
                page->AnimationSequence = names.value_or(std::vector<std::string>{});
                return page;
            },
            "ComicPage.New([animator], [names]): a page to put in a sequence's PageSequence.")
        .Property(
            "animator", [](ComicPage& p) { return p.animator.Get(); }, [](ComicPage& p, Animator* a) { p.animator = a; },
            "The animator, or nil once its object is gone.")
        .Field("AnimationSequence", &ComicPage::AnimationSequence, "The animation names the page plays, in order.")
        .Method(
            "Play", [](ComicPage& p) { return p.Play(); },
            "page:Play(): AnimationSequence in order on the animator; false without one.");

    lua.Class<ComicSequence>("ComicSequence", "A component that shows comic pages one after another.")
        .Property(
            "PageSequence", [](ComicSequence& c) { return c.PageSequence; },
            [](ComicSequence& c, std::vector<std::shared_ptr<ComicPage>> pages) { c.PageSequence = std::move(pages); },
            "The pages; reading gives the page objects themselves, writing replaces the list.")
        .Function("Get", &ComponentOf<ComicSequence>, "ComicSequence.Get(gameObject): the object's comic sequence, or nil.");

    lua.Class<LuaLocalize>("LuaLocalize",
                           "A component that asks the scripts (LocalizationManager.DoLocalize) for its object's text.")
        .Field("key", &LuaLocalize::key, "The localization key passed to LocalizationManager.DoLocalize.")
        .Method(
            "OnLuaLocalize",
            [](LuaLocalize& l) {
                // The calling script sees the failure as an error of its own.
                if (!l.OnLuaLocalize()) throw std::runtime_error(ScriptCall::LastError());
            },
            "localize:OnLuaLocalize(): LocalizationManager.DoLocalize(gameObject, key) now.")
        .Function("Get", &ComponentOf<LuaLocalize>, "LuaLocalize.Get(gameObject): the object's localize hook, or nil.");
}

// The strings are the names by which object templates refer to the types, so renaming one breaks
// the templates that use it. The registration must come before such a template is built.
// SoundPlayer is registered here although BindSceneComponents gives it no Lua class.
void RegisterSceneComponentTypes() {
    engine::RegisterAudioTypes();
    engine::RegisterAnimatorType();
    engine::ComponentRegistry::Instance().Register<SoundPlayer>("SoundPlayer");
    engine::ComponentRegistry::Instance().Register<SkeletonEventTracker>("SkeletonEventTracker");
    RegisterComicAndLocalizeTypes();
}

}  // namespace brimble
