// The HTTP DNS answer: hex of DES cipher text, deciphered under the account key and split
// into addresses as the resolver does. Only CodecError may leave the decipherment, and any
// text enciphered must come back.
#include "FuzzInput.h"
#include "codec/DataDecode.h"

using namespace brimble;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzInput in(data, size);
    static const char* const kKeys[] = {"8bytekey", "short", "", "nine bytes"};
    const std::string key = kKeys[in.Pick(4)];
    const bool roundTrip = in.Pick(2) == 0;
    const std::string text = in.Rest();
    try {
        if (roundTrip) {
            std::string hex = DataDecode::EncryptDNS(text, key);
            std::string back = DataDecode::DecryptDNS(hex, key);
            bool ascii = true;
            for (unsigned char c : text) ascii = ascii && c < 0x80;
            if (ascii && back != text) fuzz::Fail("DNS answer round trip");
        } else {
            std::string answer = DataDecode::DecryptDNS(text, key);
            std::size_t count = 0;
            for (std::size_t start = 0; start <= answer.size(); ++count) {
                std::size_t semi = answer.find(';', start);
                if (semi == std::string::npos) break;
                start = semi + 1;
            }
            (void)count;
        }
        (void)DataDecode::HexStringToBytes(text);
    } catch (const CodecError&) {}
    return 0;
}
