#pragma once
// The scripts' face of this folder: the Global table (settings, versions, server directory,
// gate answer, hint texts), the enumerations ServerType, NetworkAddressSource and HintCode,
// the gate answer records, and Prefs, the persistent key-value store.
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindGlobal(script::LuaState& lua);

}  // namespace brimble
