/*
 * Runs script functions out of the owner's slots and puts off releasing cleared ones by counting
 * nested calls. Call raises the count, Clear moves functions to a waiting list, and whichever of
 * them finds the count at zero releases that list.
 */
#include "resources/StoredFunctions.h"

#include <algorithm>

namespace brimble {

bool StoredFunctions::Call(const ScriptFunction& slot, const char* what, const ScriptArgs& args) {
    ScriptFunction fn = slot;  // the slot may be cleared by the call
    if (!Present(fn)) return false;
    struct Depth {
        StoredFunctions* owner;
        explicit Depth(StoredFunctions* o) : owner(o) { ++owner->m_callDepth; }
        ~Depth() {
            // Being in a destructor, the count also falls when the call is left by an exception.
            if (--owner->m_callDepth == 0) owner->ReleaseCleared();
        }
    } depth(this);
    return ScriptCall::Stored(fn, what, args);
}

void StoredFunctions::Clear() {
    for (ScriptFunction* slot : m_slots) {
        if (*slot) m_cleared.push_back(std::move(*slot));
        slot->reset();
    }
    if (m_callDepth == 0) ReleaseCleared();
}

void StoredFunctions::ReleaseCleared() {
    // The list is taken out first, so a Clear reached from within Release starts with an empty
    // one.
    std::vector<ScriptFunction> cleared = std::move(m_cleared);
    m_cleared.clear();
    for (ScriptFunction& fn : cleared) {
        const bool storedAgain =
            std::any_of(m_slots.begin(), m_slots.end(), [&fn](const ScriptFunction* slot) { return *slot == fn; });
        if (!storedAgain) fn->Release();
    }
}

}  // namespace brimble
