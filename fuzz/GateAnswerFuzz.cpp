// The gate answer: as JSON text, and as the enciphered text the gate sends (deciphered the
// way the launch screen does it, then read and applied). Only GateAnswerError may leave.
#include "FuzzInput.h"
#include "codec/DataDecode.h"
#include "config/CipherKeys.h"
#include "config/GateAnnouncement.h"
#include "config/GateInfo.h"

using namespace brimble;

namespace {

void ReadAndApply(const std::string& text) {
    try {
        GateInfo info = GateInfo::CreateFromJSON(text);
        (void)GateAnnouncement::ApplyGateInfo(info);
    } catch (const GateAnswerError&) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        DataDecode::IV = "fuzz-iv-16-bytes";
        CipherKeys::KeyValueProto = "0123456789abcdef";
        return true;
    }();
    (void)ready;
    fuzz::FuzzInput in(data, size);
    switch (in.Pick(3)) {
        case 0:  // the JSON text itself
            ReadAndApply(in.Rest());
            break;
        case 1: {  // the JSON text enciphered as the gate does: deciphering must give it back
            std::string json = in.Rest();
            std::string sent = DataDecode::EncryptLuaProto(json, false, CipherKeys::KeyValueProto);
            std::string back = DataDecode::DecryptLuaProto(sent, false, CipherKeys::KeyValueProto);
            bool ascii = true;
            for (unsigned char c : json) ascii = ascii && c < 0x80;
            if (ascii && back != json) fuzz::Fail("an enciphered answer does not decipher to itself");
            ReadAndApply(back);
            break;
        }
        default:  // whatever arrives as the enciphered answer
            ReadAndApply(DataDecode::DecryptLuaProto(in.Rest(), false, CipherKeys::KeyValueProto));
            break;
    }
    return 0;
}
