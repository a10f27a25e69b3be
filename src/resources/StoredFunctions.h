#pragma once
// StoredFunctions: the script functions a component keeps between calls (the slots it names),
// how they are called and when they are released.
//
// What it promises:
// - Call runs a slot's function when it is present and not released, through ScriptCall:
//   nothing throws out of it, and it is false when there was no function or it failed.
// - The function stays alive for its call also when the call clears its slot (a progress
//   function that restarts its phase).
// - Clear empties every slot. The functions it took out are released (their script
//   references freed) at once, or, while a stored function is running, once the outermost
//   such call has returned; a function stored again meanwhile (handed back in a new call)
//   stays.
// Main thread only.
#include <initializer_list>
#include <vector>

#include "framework/ScriptHost.h"

namespace brimble {

class StoredFunctions {
public:
    // The slots live in the owner, which outlives this holder.
    explicit StoredFunctions(std::initializer_list<ScriptFunction*> slots) : m_slots(slots) {}
    StoredFunctions(const StoredFunctions&) = delete;
    StoredFunctions& operator=(const StoredFunctions&) = delete;

    // Stored and not released.
    static bool Present(const ScriptFunction& slot) { return slot && !slot->Released(); }
    // `what` names the function in the log.
    bool Call(const ScriptFunction& slot, const char* what, const ScriptArgs& args);
    void Clear();

private:
    void ReleaseCleared();

    std::vector<ScriptFunction*> m_slots;
    int m_callDepth = 0;
    std::vector<ScriptFunction> m_cleared;  // released once no stored function runs
};

}  // namespace brimble
