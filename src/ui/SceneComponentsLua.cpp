#include "ui/SceneComponentsLua.h"

#include <optional>

#include "framework/LuaBridge.h"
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
    lua.Class<SkeletonEventTracker>("SkeletonEventTracker")
        // tracker:AddEventListener(func): func(eventName, gameObject) for every animation
        // event; adding the same function again does nothing.
        .Method("AddEventListener", [](SkeletonEventTracker& t, LuaFunctionRef f) { t.AddEventListener(std::move(f)); })
        // tracker:RemoveEventListener(func): no more events for func.
        .Method("RemoveEventListener",
                [](SkeletonEventTracker& t, LuaFunctionRef f) { t.RemoveEventListener(std::move(f)); })
        .Property("listenerCount", [](SkeletonEventTracker& t) { return static_cast<int>(t.listenerCount()); })
        // SkeletonEventTracker.Get(gameObject): the object's tracker, or nil.
        .Function("Get", &ComponentOf<SkeletonEventTracker>);

    lua.Class<Animator>("Animator")
        // animator:Play(name): false (logged) when it has no such animation.
        .Method("Play", [](Animator& a, const std::string& name) { return a.Play(name); })
        // animator:PlayInOrder({names}): each after the previous has ended.
        .Method("PlayInOrder", [](Animator& a, const std::vector<std::string>& names) { a.PlayInOrder(names); })
        .Method("Stop", [](Animator& a) { a.Stop(); })
        .Method("HasAnimation", [](Animator& a, const std::string& name) { return a.HasAnimation(name); })
        .Property("currentAnimation", [](Animator& a) { return a.currentAnimation(); })
        .Property("isPlaying", [](Animator& a) { return a.isPlaying(); })
        .Property("time", [](Animator& a) { return a.time(); })
        .Function("Get", &ComponentOf<Animator>);

    lua.Class<ComicPage>("ComicPage")
        // ComicPage.New([animator], [names]): a page to put in a sequence's PageSequence.
        .Constructor([](std::optional<Animator*> animator, std::optional<std::vector<std::string>> names) {
            auto page = std::make_shared<ComicPage>();
            page->animator = animator.value_or(nullptr);
            page->AnimationSequence = names.value_or(std::vector<std::string>{});
            return page;
        })
        // The animator, or nil once its object is gone.
        .Property("animator", [](ComicPage& p) { return p.animator.Get(); },
                  [](ComicPage& p, Animator* a) { p.animator = a; })
        .Field("AnimationSequence", &ComicPage::AnimationSequence)
        // page:Play(): AnimationSequence in order on the animator; false without one.
        .Method("Play", [](ComicPage& p) { return p.Play(); });

    lua.Class<ComicSequence>("ComicSequence")
        // The pages; reading gives the page objects themselves, writing replaces the list.
        .Property("PageSequence", [](ComicSequence& c) { return c.PageSequence; },
                  [](ComicSequence& c, std::vector<std::shared_ptr<ComicPage>> pages) { c.PageSequence = std::move(pages); })
        .Function("Get", &ComponentOf<ComicSequence>);

    lua.Class<LuaLocalize>("LuaLocalize")
        .Field("key", &LuaLocalize::key)
        // localize:OnLuaLocalize(): LocalizationManager.DoLocalize(gameObject, key) now.
        .Method("OnLuaLocalize", [](LuaLocalize& l) { l.OnLuaLocalize(); })
        .Function("Get", &ComponentOf<LuaLocalize>);
}

void RegisterSceneComponentTypes() {
    engine::RegisterAudioTypes();
    engine::RegisterAnimatorType();
    engine::ComponentRegistry::Instance().Register<SoundPlayer>("SoundPlayer");
    engine::ComponentRegistry::Instance().Register<SkeletonEventTracker>("SkeletonEventTracker");
    RegisterComicAndLocalizeTypes();
}

}  // namespace brimble
