/*
 * Ties comic pages to the component registry, which reads them from field data and writes them
 * back. Reading resolves an object to its Animator, and writing goes from that Animator back to
 * its object. A page refers to its animator weakly, so playing and writing both look it up anew
 * and cope with its absence.
 */
#include "ui/ComicSequence.h"

#include "platform/engine/ComponentRegistry.h"
#include "ui/LuaLocalize.h"

namespace brimble {

bool ComicPage::Play() const {
    engine::Animator* a = animator.Get();
    if (!a) return false;
    // The result of PlayInOrder is not passed on: true says only that an animator was there to
    // ask.
    a->PlayInOrder(AnimationSequence);
    return true;
}

void RegisterComicAndLocalizeTypes() {
    auto& registry = engine::ComponentRegistry::Instance();
    registry.Register<ComicSequence>("ComicSequence")
        .Raw(
            "PageSequence",
            [](ComicSequence& c, const engine::FieldValue& v, const engine::FieldContext& ctx) {
                if (!v.is_array()) throw engine::FieldError("expected an array of pages");
                // Pages are collected in a local list and assigned at the end, so an error thrown
                // on any page leaves the component's earlier sequence as it was.
                std::vector<std::shared_ptr<ComicPage>> pages;
                for (std::size_t i = 0; i < v.size(); ++i) {
                    const auto& p = v[i];
                    const std::string at = "page " + std::to_string(i);
                    if (!p.is_object()) throw engine::FieldError(at + ": expected an object");
                    auto page = std::make_shared<ComicPage>();
                    // A missing or null animator is accepted and gives a page whose Play returns
                    // false; a value that yields no Animator is an error.
                    if (auto a = p.find("animator"); a != p.end() && !a->is_null()) {
                        engine::GameObject* object = engine::ReadField<engine::GameObject*>(*a, ctx);
                        page->animator = object ? object->GetComponent<engine::Animator>() : nullptr;
                        if (!page->animator)
                            throw engine::FieldError(at + ": \"animator\" names no object with an Animator");
                    }
                    if (auto names = p.find("AnimationSequence"); names != p.end())
                        page->AnimationSequence = engine::ReadField<std::vector<std::string>>(*names, ctx);
                    pages.push_back(std::move(page));
                }
                c.PageSequence = std::move(pages);
            },
            "an array of {\"animator\": {\"object\": path}, \"AnimationSequence\": [names]}",
            [](const ComicSequence& c) {
                engine::FieldValue pages = engine::FieldValue::array();
                for (const auto& page : c.PageSequence) {
                    // A null page, or one whose animator is gone, still writes an entry, so later
                    // pages keep their index.
                    engine::Animator* a = page ? page->animator.Get() : nullptr;
                    pages.push_back({{"animator", engine::WriteField<engine::GameObject*>(a ? a->gameObject() : nullptr)},
                                     {"AnimationSequence",
                                      page ? engine::WriteField(page->AnimationSequence) : engine::FieldValue::array()}});
                }
                return pages;
            });
    registry.Register<LuaLocalize>("LuaLocalize").Field("key", &LuaLocalize::key);
}

}  // namespace brimble
