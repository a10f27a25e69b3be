/*
 * Writes, reads and checks the small text file that signs an index, and keeps the accepted version
 * inside the stored index. Write builds four lines naming the index, its version and its SHA-256,
 * signs them and adds the signature as a fifth. Check runs the reverse path: Parse splits the
 * file, then the signature, index name, hash and version are tested in that order. After
 * acceptance, StoredForm appends the version to the index, and AcceptedVersion reads it back for
 * the next Check.
 */
#include "resources/SignedIndex.h"

#include <charconv>
#include <stdexcept>

#include "codec/Base64.h"
#include "codec/Ed25519.h"
#include "platform/engine/Hex.h"

namespace brimble {
namespace {

using codec::Ed25519;

// StoredForm and AcceptedVersion share this marker; changing it makes versions in indexes already
// stored unreadable.
constexpr std::string_view kVersionLine = "|signed-version|";

// Largest version the format holds: 18 digits fit a signed 64-bit value with room to spare.
constexpr std::size_t kMaxVersionDigits = 18;

// Takes "0" and "42" but refuses "", "007" and "-5", so each version has one spelling. The length
// limit and the digit check come first, which is why the result of from_chars needs no test: 18
// nines still fit.
bool ReadVersion(std::string_view text, std::int64_t& version) {
    if (text.empty() || text.size() > kMaxVersionDigits || (text.size() > 1 && text[0] == '0')) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    std::from_chars(text.data(), text.data() + text.size(), version);
    return true;
}

// A plain file name: the index files lie at the top of the data folder and of the postfix.
bool IsIndexName(std::string_view name) {
    // The names "." and ".." are directories, and a separator would lead out of the top folder.
    if (name.empty() || name.size() > 255 || name == "." || name == "..") return false;
    // Read as unsigned, bytes from 0x80 up, such as those of UTF-8 letters, are not mistaken for
    // negative control characters.
    for (unsigned char c : name)
        if (c <= 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
    return true;
}

// Turns the decoder's exception into an empty result, so Parse can report a fault instead of
// throwing.
std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    try {
        out = codec::Base64Decode(text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    // Only the one spelling of the bytes: no white space, no stray bits in the padding.
    if (codec::Base64Encode(out) != text) return std::nullopt;
    return out;
}

// Two digits make one byte: "1f" gives 1 * 16 + 15 = 31, while "1F" and an odd count are refused.
std::optional<std::string> DecodeHex(std::string_view text) {
    if (text.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const unsigned char hi = static_cast<unsigned char>(text[i]), lo = static_cast<unsigned char>(text[i + 1]);
        // Lower case only, as written.
        if ((hi >= 'A' && hi <= 'F') || (lo >= 'A' && lo <= 'F')) return std::nullopt;
        const int h = HexDigitValue(hi), l = HexDigitValue(lo);
        if (h < 0 || l < 0) return std::nullopt;
        out += static_cast<char>(h * 16 + l);
    }
    return out;
}

// These bytes are what gets signed, down to the last line feed. Any change in wording, order or
// spacing needs the same change in Parse, and files signed earlier would no longer be read.
std::string SignedLines(std::string_view indexName, std::int64_t version, std::string_view sha256) {
    std::string text = std::string(SignedIndex::kFormat) + " " + std::to_string(SignedIndex::kFormatVersion) + "\n";
    text += "index " + std::string(indexName) + "\n";
    text += "version " + std::to_string(version) + "\n";
    text += "sha256 " + HexEncode(sha256) + "\n";
    return text;
}

}  // namespace

SignedIndex::Parsed SignedIndex::Parse(std::string_view text) {
    Parsed out;
    auto fail = [&out](std::string why) {
        out.fault = std::move(why);
        return out;
    };
    if (text.size() > kMaxFileSize)
        return fail("the signature file is larger than " + std::to_string(kMaxFileSize) + " bytes");
    if (text.find('\r') != std::string_view::npos) return fail("the signature file holds a carriage return");
    if (text.find('\0') != std::string_view::npos) return fail("the signature file holds a NUL byte");

    // Each line is "keyword value": the keyword, one space and a value with no space.
    static constexpr const char* kKeywords[] = {kFormat, "index", "version", "sha256", "ed25519"};
    // Views into the caller's text; what the result keeps is copied into strings below.
    std::string_view values[5];
    std::size_t at = 0;
    for (int i = 0; i < 5; ++i) {
        const std::string line = "line " + std::to_string(i + 1);
        if (at == text.size()) return fail("the signature file ends before " + line + " (\"" + kKeywords[i] + " ...\")");
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return fail(line + " has no line feed at its end (the file is cut short)");
        const std::string_view l = text.substr(at, end - at);
        const std::string keyword = std::string(kKeywords[i]) + " ";
        if (l.substr(0, keyword.size()) != keyword) return fail(line + " should begin with \"" + keyword + "\"");
        values[i] = l.substr(keyword.size());
        if (values[i].empty() || values[i].find(' ') != std::string_view::npos)
            return fail(line + " should hold one value after \"" + keyword + "\"");
        at = end + 1;
    }
    // Nothing may follow the fifth line. The cut that yields the signed text counts back from the
    // end and relies on this.
    if (at != text.size()) return fail("the signature file has more than five lines");

    IndexSignature sig;
    if (values[0] != std::to_string(kFormatVersion))
        return fail("line 1: signature format " + std::string(values[0].substr(0, 20)) + " is not known (this host reads " +
                    std::to_string(kFormatVersion) + ")");
    if (!IsIndexName(values[1])) return fail("line 2: the index name is not a plain file name");
    sig.index = values[1];
    if (!ReadVersion(values[2], sig.version))
        return fail("line 3: the version is not a decimal number of at most 18 digits without leading zeros");
    // The length is tested before decoding, so a good value is always 32 raw bytes, the form Check
    // compares.
    auto sha = values[3].size() == 64 ? DecodeHex(values[3]) : std::nullopt;
    if (!sha) return fail("line 4: the SHA-256 is not 64 lower-case hexadecimal digits");
    sig.sha256 = std::move(*sha);
    auto signature = DecodeBase64(values[4]);
    if (!signature || signature->size() != Ed25519::kSignatureSize)
        return fail("line 5: the signature is not the Base64 of 64 bytes");
    sig.signature = std::move(*signature);
    // Drops the last line and keeps the first four with their line feeds, byte for byte as
    // received. The Base64 of 64 bytes is 88 characters, and "ed25519 " with the line feed adds 9,
    // so 97 bytes are cut off.
    sig.signedText = std::string(text.substr(0, text.size() - values[4].size() - std::string_view("ed25519 \n").size()));
    out.signature = std::move(sig);
    return out;
}

// Unlike Parse, it throws on bad arguments, and it applies the same name and version limits, so it
// does not write a file that Parse would refuse for them.
std::string SignedIndex::Write(std::string_view indexName, std::int64_t version, std::string_view indexBytes,
                               std::string_view privatePem) {
    if (!IsIndexName(indexName)) throw std::invalid_argument("the index name is not a plain file name");
    if (version < 0 || std::to_string(version).size() > kMaxVersionDigits)
        throw std::invalid_argument("the version " + std::to_string(version) + " is not 0 to 18 digits");
    const std::string text = SignedLines(indexName, version, codec::Sha256(indexBytes));
    return text + "ed25519 " + codec::Base64Encode(Ed25519::Sign(privatePem, text)) + "\n";
}

// Stops at the first failed test and leaves accepted unset with the reason in fault. The fields
// are compared only after the signature has verified, so their messages speak about signed values.
SignedIndex::Verdict SignedIndex::Check(const std::vector<std::string>& publicKeys, std::string_view indexName,
                                        std::string_view indexBytes, std::string_view signatureText,
                                        std::optional<std::int64_t> acceptedVersion) {
    Verdict verdict;
    const Parsed parsed = Parse(signatureText);
    if (!parsed.signature) {
        verdict.fault = "signature file refused: " + parsed.fault;
        return verdict;
    }
    const IndexSignature& sig = *parsed.signature;
    bool verified = false;
    // One matching key is enough, which lets an old and a new key be listed side by side; an empty
    // list verifies nothing.
    for (const std::string& key : publicKeys)
        if ((verified = Ed25519::Verify(key, sig.signedText, sig.signature))) break;
    if (!verified) {
        verdict.fault = "signature does not verify";
        return verdict;
    }
    if (sig.index != indexName) {
        verdict.fault = "the signature file is for " + sig.index;
        return verdict;
    }
    // Both sides are raw digests, not hexadecimal text.
    if (codec::Sha256(indexBytes) != sig.sha256) {
        verdict.fault = "the index bytes are not the signed ones (SHA-256 differs)";
        return verdict;
    }
    // An equal version passes, so the same index can be checked again: with 7 accepted, 7 and 8
    // pass and 6 is refused. Without an accepted version the test is skipped.
    if (acceptedVersion && sig.version < *acceptedVersion) {
        verdict.fault = "signed version " + std::to_string(sig.version) + " is older than the accepted version " +
                        std::to_string(*acceptedVersion);
        return verdict;
    }
    verdict.accepted = true;
    verdict.version = sig.version;
    return verdict;
}

// For the bytes "a" and version 7 the result is "a", a line feed, "|signed-version|7" and a line
// feed. The added line feed keeps the marker at the start of its own line. The result no longer
// matches the signed hash, so Check needs the index bytes as they were before this.
std::string SignedIndex::StoredForm(std::string_view indexBytes, std::int64_t version) {
    std::string out(indexBytes);
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += kVersionLine;
    out += std::to_string(version);
    out += '\n';
    return out;
}

// Gives no version when the last line is cut short, lacks the marker or holds a malformed number.
std::optional<std::int64_t> SignedIndex::AcceptedVersion(std::string_view storedIndex) {
    // The last line, as StoredForm writes it.
    if (storedIndex.empty() || storedIndex.back() != '\n') return std::nullopt;
    storedIndex.remove_suffix(1);
    // With its final line feed removed, the text is searched backwards for the one before the last
    // line; when there is none, the whole text is that line.
    const std::size_t start = storedIndex.rfind('\n') == std::string_view::npos ? 0 : storedIndex.rfind('\n') + 1;
    const std::string_view line = storedIndex.substr(start);
    if (line.substr(0, kVersionLine.size()) != kVersionLine) return std::nullopt;
    std::int64_t version = 0;
    if (!ReadVersion(line.substr(kVersionLine.size()), version)) return std::nullopt;
    return version;
}

}  // namespace brimble
