#include "net/DataDecodeLua.h"

#include "net/DataDecode.h"
#include "platform/script/LuaState.h"

namespace brimble {

// Operations that raise an error raise it as the Lua error "DataDecode.<name>: <cause>".
void BindDataDecode(script::LuaState& lua) {
    lua.StaticClass("DataDecode")
        // (text, key) -> Base64 text; on failure logs and returns the text.
        .Function("EncryptWithKey", &DataDecode::EncryptWithKey)
        // (Base64 text, key) -> text; on failure logs and returns the input.
        .Function("DecryptWithKey", &DataDecode::DecryptWithKey)
        // Same as EncryptWithKey.
        .Function("EncryptLuaString", &DataDecode::EncryptLuaString)
        // Same as DecryptWithKey.
        .Function("DecryptLuaString", &DataDecode::DecryptLuaString)
        // (stored script file bytes, key) -> the script's bytes; raises on failure.
        .Function("DecryptLuaBuffer", &DataDecode::DecryptLuaBuffer)
        // (text, gzip, key) -> Base64 text of the (compressed) enciphered bytes; raises.
        .Function("EncryptLuaProto", &DataDecode::EncryptLuaProto)
        // (Base64 text, gzip, key) -> text; empty text on any failure.
        .Function("DecryptLuaProto", &DataDecode::DecryptLuaProto)
        // (text, 8-byte key) -> lower-case hex of the DES ciphertext; raises.
        .Function("EncryptDNS", &DataDecode::EncryptDNS)
        // (hex text, 8-byte key) -> text; raises.
        .Function("DecryptDNS", &DataDecode::DecryptDNS)
        // (text) -> gzip bytes; raises.
        .Function("CompressStringUseGZip", &DataDecode::CompressStringUseGZip)
        // (bytes) -> gzip bytes; raises.
        .Function("CompressBufferUseGZip", &DataDecode::CompressBufferUseGZip)
        // (gzip bytes) -> text, invalid UTF-8 replaced; raises.
        .Function("UncompressStringUseGZip", &DataDecode::UncompressStringUseGZip)
        // (gzip bytes) -> bytes; raises.
        .Function("UncompressBufferUseGZip", &DataDecode::UncompressBufferUseGZip);
}

}  // namespace brimble
