// Signature files as the resource server gives them, and stored indexes as the data folder
// holds them: whatever the parser accepts is exactly the one form it writes, the check never
// accepts bytes it was not given a valid signature for, and the stored version is a plain
// non-negative number.
#include "FuzzInput.h"
#include "codec/Base64.h"
#include "platform/engine/Hex.h"
#include "resources/SignedIndex.h"

using brimble::SignedIndex;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text = brimble::fuzz::AsText(data, size);
    const auto parsed = SignedIndex::Parse(text);
    if (parsed.signature) {
        const brimble::IndexSignature& sig = *parsed.signature;
        if (!parsed.fault.empty()) brimble::fuzz::Fail("a parsed signature with a fault");
        if (text.size() > SignedIndex::kMaxFileSize) brimble::fuzz::Fail("accepted a file over the size limit");
        // Accepted means canonical: the fields written out again give the very input.
        const std::string again = "brimble-index-signature 1\nindex " + sig.index + "\nversion " +
                                  std::to_string(sig.version) + "\nsha256 " + brimble::HexEncode(sig.sha256) + "\ned25519 " +
                                  brimble::codec::Base64Encode(sig.signature) + "\n";
        if (again != text) brimble::fuzz::Fail("accepted a form other than the written one");
        if (text.substr(0, sig.signedText.size()) != sig.signedText)
            brimble::fuzz::Fail("signed lines are not the file's head");
        if (sig.version < 0) brimble::fuzz::Fail("negative version");
        // No key was made for these bytes: under an all-zero key nothing may verify.
        if (SignedIndex::Check({std::string(32, '\0')}, sig.index, "", text, std::nullopt).accepted)
            brimble::fuzz::Fail("accepted under a key nobody holds");
    } else if (parsed.fault.empty()) {
        brimble::fuzz::Fail("a refusal without a fault");
    }
    if (auto version = SignedIndex::AcceptedVersion(text); version && *version < 0)
        brimble::fuzz::Fail("negative stored version");
    return 0;
}
