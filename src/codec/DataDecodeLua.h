#pragma once
// The scripts' face of the data codec: the DataDecode table with every operation except
// HexStringToBytes. Texts and bytes are Lua strings; bytes pass unchanged (zeros included).
namespace brimble::script {
class LuaState;
}

namespace brimble {

void BindDataDecode(script::LuaState& lua);

}  // namespace brimble
