#include "framework/ScriptHost.h"

#include <stdexcept>

namespace brimble {

void NativeScriptFunction::Call(const ScriptArgs& args) {
    if (!m_fn) throw std::logic_error("script function called after it was released");
    m_fn(args);
}

}  // namespace brimble
