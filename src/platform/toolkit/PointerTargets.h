#pragma once
// PointerTargets: how input without a window names what it points at.
//
// A path names an object by the names from its root down, separated by "/"
// ("NoticePanel/Ok"). The first name is looked up like GameObject::Find (the first active
// object of that name, roots in order, depth first), each further name among the children of
// the object before it. Listening() lists what a person can click: the active objects whose
// event listener has at least one handler set, in scene order.
#include <string>
#include <string_view>
#include <vector>

namespace brimble::engine {
class GameObject;
}

namespace brimble::toolkit {

class PointerTargets {
public:
    // The active object at the path, or null.
    static engine::GameObject* Find(std::string_view path);
    // The object's path from its root ("" for null).
    static std::string PathOf(const engine::GameObject* object);
    static std::vector<engine::GameObject*> Listening();
};

}  // namespace brimble::toolkit
