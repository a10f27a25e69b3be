#pragma once
// CipherKeys: the three cipher keys (16, 24 or 32 bytes). They have no value in code: the
// settings file supplies them.
#include <string>

namespace brimble {

struct CipherKeys {
    static inline std::string KeyValueGeneral;  // the scripts' general key
    static inline std::string KeyValueLua;      // key of stored script texts
    static inline std::string KeyValueProto;    // key of protocol payloads and of the gate query

    // Empty again.
    static void RestoreDefaults() {
        KeyValueGeneral.clear();
        KeyValueLua.clear();
        KeyValueProto.clear();
    }
};

}  // namespace brimble
