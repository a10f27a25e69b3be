/*
 * Publishes DataDecode's operations to Lua as a static class, pairing each script name with a C++
 * function and a help text. The chain passes the function pointers directly, with no wrapper here,
 * so a changed signature in DataDecode changes what scripts must pass. The help texts are plain
 * strings that the compiler cannot check against the code, so argument order and failure behaviour
 * have to be kept in step by hand.
 */
#include "codec/DataDecodeLua.h"

#include "codec/DataDecode.h"
#include "platform/script/LuaState.h"

namespace brimble {

// Operations that raise an error raise it as the Lua error "DataDecode.<name>: <cause>".
void BindDataDecode(script::LuaState& lua) {
    // HexStringToBytes, IV and MaxUncompressedSize are not registered here, so this class gives
    // scripts no access to them. The names are what scripts call, so renaming one breaks its
    // callers even though the C++ still builds.
    lua.StaticClass("DataDecode",
                    "The data codec: AES with Base64, DES with hex, gzip. Operations that raise name themselves: "
                    "\"DataDecode.<name>: <cause>\".")
        .Function("EncryptWithKey", &DataDecode::EncryptWithKey,
                  "(text, key) -> Base64 text; on failure logs and returns the text.")
        .Function("DecryptWithKey", &DataDecode::DecryptWithKey,
                  "(Base64 text, key) -> text; on failure logs and returns the input.")
        .Function("EncryptLuaString", &DataDecode::EncryptLuaString, "Same as EncryptWithKey.")
        .Function("DecryptLuaString", &DataDecode::DecryptLuaString, "Same as DecryptWithKey.")
        .Function("DecryptLuaBuffer", &DataDecode::DecryptLuaBuffer,
                  "(stored script file bytes, key) -> the script's bytes; raises on failure.")
        .Function("EncryptLuaProto", &DataDecode::EncryptLuaProto,
                  "(text, gzip, key) -> Base64 text of the (compressed) enciphered bytes; raises.")
        .Function("DecryptLuaProto", &DataDecode::DecryptLuaProto,
                  "(Base64 text, gzip, key) -> text; empty text on any failure.")
        .Function("EncryptDNS", &DataDecode::EncryptDNS,
                  "(text, 8-byte key) -> lower-case hex of the DES ciphertext; raises.")
        .Function("DecryptDNS", &DataDecode::DecryptDNS, "(hex text, 8-byte key) -> text; raises.")
        .Function("CompressStringUseGZip", &DataDecode::CompressStringUseGZip, "(text) -> gzip bytes; raises.")
        .Function("CompressBufferUseGZip", &DataDecode::CompressBufferUseGZip, "(bytes) -> gzip bytes; raises.")
        .Function("UncompressStringUseGZip", &DataDecode::UncompressStringUseGZip,
                  "(gzip bytes) -> text, invalid UTF-8 replaced; raises.")
        .Function("UncompressBufferUseGZip", &DataDecode::UncompressBufferUseGZip, "(gzip bytes) -> bytes; raises.");
}

}  // namespace brimble
