// The codec's readers of outside bytes (Base64, hex, AES, gzip) and the round trips of its
// writers. The first byte picks the operation, the second the key. Operations documented to
// throw may throw CodecError only; the others never throw.
#include "FuzzInput.h"
#include "codec/DataDecode.h"
#include "platform/engine/Log.h"

using namespace brimble;

namespace {

bool Ascii(const std::string& s) {
    for (unsigned char c : s)
        if (c >= 0x80) return false;
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        engine::Log::SetStderr(false);
        DataDecode::IV = "fuzz-iv-16-bytes";
        DataDecode::MaxUncompressedSize = 4 << 20;
        return true;
    }();
    (void)ready;
    fuzz::FuzzInput in(data, size);
    static const char* const kKeys[] = {"0123456789abcdef", "0123456789abcdef01234567", "0123456789abcdef0123456789abcdef",
                                        "bad key"};
    const unsigned op = in.Pick(8);
    const std::string key = kKeys[in.Pick(4)];
    const std::string input = in.Rest();
    try {
        switch (op) {
            case 0:
                (void)DataDecode::DecryptWithKey(input, key);  // logs and gives its input on error
                break;
            case 1: (void)DataDecode::DecryptLuaBuffer(input, key); break;
            case 2:
                (void)DataDecode::DecryptLuaProto(input, true, key);  // empty on error, never throws
                (void)DataDecode::DecryptLuaProto(input, false, key);
                break;
            case 3: (void)DataDecode::HexStringToBytes(input); break;
            case 4: (void)DataDecode::UncompressBufferUseGZip(input); break;
            case 5: (void)DataDecode::UncompressStringUseGZip(input); break;
            case 6:
                if (DataDecode::UncompressBufferUseGZip(DataDecode::CompressBufferUseGZip(input)) != input)
                    fuzz::Fail("gzip round trip");
                break;
            default: {
                const bool gzip = !input.empty() && (input[0] & 1);
                std::string sent;
                try {
                    sent = DataDecode::EncryptLuaProto(input, gzip, key);
                } catch (const CodecError& e) {
                    if (e.kind() != CodecError::Kind::Key) throw;
                    break;
                }
                if (Ascii(input) && DataDecode::DecryptLuaProto(sent, gzip, key) != input) fuzz::Fail("AES round trip");
                if (Ascii(input) && DataDecode::DecryptWithKey(DataDecode::EncryptWithKey(input, key), key) != input)
                    fuzz::Fail("EncryptWithKey round trip");
                break;
            }
        }
    } catch (const CodecError&) {
        if (op == 0 || op == 2 || op == 6) fuzz::Fail("an operation that does not throw threw");
    }
    return 0;
}
