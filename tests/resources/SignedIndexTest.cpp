// Signed indexes below the update pass: the Ed25519 layer against a published test vector,
// the signature file's format and its check, the version kept with a stored index and the
// key setting.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "../platform/engine/TestFiles.h"
#include "LocalServers.h"
#include "codec/Base64.h"
#include "codec/DataDecode.h"
#include "codec/Ed25519.h"
#include "platform/engine/Hex.h"
#include "resources/IndexFile.h"
#include "resources/IndexTrust.h"
#include "resources/SignedIndex.h"

namespace brimble {
namespace {

using codec::Ed25519;

std::string Unhex(const std::string& hex) { return DataDecode::HexStringToBytes(hex); }

// A private key's PEM from its 32-byte seed (the PKCS #8 wrapping of an Ed25519 seed).
std::string PemOfSeed(const std::string& seed) {
    const std::string der = Unhex("302e020100300506032b657004220420") + seed;
    return "-----BEGIN PRIVATE KEY-----\n" + codec::Base64Encode(der) + "\n-----END PRIVATE KEY-----\n";
}

// The first test vector of the Ed25519 definition (an empty message).
const std::string kVectorSeed = "9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60";
const std::string kVectorPublic = "d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a";
const std::string kVectorSignature =
    "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe246551414"
    "38e7a100b";

TEST(Ed25519Test, SignsAndVerifiesAsTheDefinitionsTestVector) {
    const std::string pem = PemOfSeed(Unhex(kVectorSeed));
    EXPECT_EQ(Ed25519::PublicKeyOf(pem), Unhex(kVectorPublic));
    EXPECT_EQ(Ed25519::Sign(pem, ""), Unhex(kVectorSignature));
    EXPECT_TRUE(Ed25519::Verify(Unhex(kVectorPublic), "", Unhex(kVectorSignature)));
    EXPECT_FALSE(Ed25519::Verify(Unhex(kVectorPublic), "x", Unhex(kVectorSignature)));
    EXPECT_FALSE(Ed25519::Verify(Unhex(kVectorPublic).substr(1), "", Unhex(kVectorSignature)));
    EXPECT_FALSE(Ed25519::Verify(Unhex(kVectorPublic), "", Unhex(kVectorSignature).substr(1)));
    // SHA-256 of "abc", the standard's own example.
    EXPECT_EQ(codec::Sha256("abc"), Unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));

    const Ed25519::KeyPair fresh = Ed25519::Generate();
    EXPECT_EQ(Ed25519::PublicKeyOf(fresh.privatePem), fresh.publicKey);
    EXPECT_NE(fresh.publicKey, Ed25519::Generate().publicKey);
    EXPECT_THROW(Ed25519::PublicKeyOf("not a key"), codec::SigningError);
}

class SignedIndexTest : public ::testing::Test {
protected:
    const Ed25519::KeyPair key = Ed25519::Generate();
    const Ed25519::KeyPair other = Ed25519::Generate();
    const std::string index = "lua/a.lua|0cc175b9c0f1b6a831c399e269772661|1\n";
    std::string Sign(std::int64_t version = 7, const std::string& name = "gamefiles.dat") const {
        return SignedIndex::Write(name, version, index, key.privatePem);
    }
    SignedIndex::Verdict Check(const std::string& sig, std::optional<std::int64_t> accepted = std::nullopt,
                               const std::string& bytes = "", const std::string& name = "gamefiles.dat") const {
        return SignedIndex::Check({key.publicKey}, name, bytes.empty() ? index : bytes, sig, accepted);
    }
};

TEST_F(SignedIndexTest, AWrittenSignatureIsTheDocumentedTextAndIsAccepted) {
    const std::string sig = Sign(328);
    EXPECT_EQ(sig, Sign(328)) << "signing is deterministic, so a repeated publish gives the same bytes";
    const std::string expectedHead = "brimble-index-signature 1\nindex gamefiles.dat\nversion 328\nsha256 " +
                                     HexEncode(codec::Sha256(index)) + "\ned25519 ";
    EXPECT_EQ(sig.substr(0, expectedHead.size()), expectedHead);
    EXPECT_EQ(sig.size(), expectedHead.size() + 88 + 1);

    const auto verdict = Check(sig);
    EXPECT_TRUE(verdict.accepted) << verdict.fault;
    EXPECT_EQ(verdict.version, 328);
    // Key rotation: any key of the list will do.
    EXPECT_TRUE(SignedIndex::Check({other.publicKey, key.publicKey}, "gamefiles.dat", index, sig, 5).accepted);
}

// What each kind of wrong answer is refused with, in the order of the checks.
TEST_F(SignedIndexTest, EachRefusalNamesItsFault) {
    const std::string good = Sign(7);
    auto replaced = [&](const std::string& from, const std::string& to) {
        std::string s = good;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    struct Case {
        const char* what;
        std::string sig;
        std::optional<std::int64_t> accepted;
        std::string bytes;
        std::string fault;
    };
    const std::string changedIndex = "lua/a.lua|0cc175b9c0f1b6a831c399e269772662|1\n";
    const std::vector<Case> cases = {
        {"a changed index byte", good, {}, changedIndex, "the index bytes are not the signed ones (SHA-256 differs)"},
        {"another key",
         SignedIndex::Write("gamefiles.dat", 7, index, other.privatePem),
         {},
         "",
         "signature does not verify"},
        // Every signed line is covered: a raised version or a renamed index breaks the signature.
        {"a raised version", replaced("version 7\n", "version 9\n"), {}, "", "signature does not verify"},
        {"a renamed index", replaced("index gamefiles.dat", "index gamefiles.dau"), {}, "", "signature does not verify"},
        {"the other index's file", Sign(7, "gamelaunchfiles.dat"), {}, "", "the signature file is for gamelaunchfiles.dat"},
        {"an older version", good, 8, "", "signed version 7 is older than the accepted version 8"},
        {"cut short",
         good.substr(0, good.size() - 10),
         {},
         "",
         "signature file refused: line 5 has no line feed at its end (the file is cut short)"},
        {"empty", "", {}, "", "signature file refused: the signature file ends before line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto verdict = Check(c.sig, c.accepted, c.bytes);
        EXPECT_FALSE(verdict.accepted);
        EXPECT_EQ(verdict.fault.substr(0, c.fault.size()), c.fault);
    }
    EXPECT_TRUE(Check(good, 7).accepted) << "the same version as the accepted one is no rollback";
    EXPECT_TRUE(SignedIndex::Check({}, "gamefiles.dat", index, good, {}).fault == "signature does not verify");
}

// The same last Base64 character with one of its unused bits set: the same bytes, spelled
// another way.
std::string OtherSpelling(char last) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    return std::string(1, alphabet[alphabet.find(last) ^ 1]);
}

// The parser takes the one form it writes: every other spelling is refused, naming the line.
TEST_F(SignedIndexTest, ParseRefusesEveryOtherForm) {
    const std::string good = Sign(7);
    const std::size_t sigAt = good.find("ed25519 ") + 8;
    const std::string sigText = good.substr(sigAt, 88);
    auto withLine = [&](int line, const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        for (std::size_t end; (end = good.find('\n', at)) != std::string::npos; at = end + 1)
            lines.push_back(good.substr(at, end - at));
        lines[static_cast<std::size_t>(line - 1)] = text;
        std::string out;
        for (auto& l : lines) out += l + "\n";
        return out;
    };
    struct Case {
        std::string text;
        std::string fault;
    };
    const std::vector<Case> cases = {
        {std::string(SignedIndex::kMaxFileSize + 1, 'x'), "larger than 1024 bytes"},
        {[&] {
             std::string s = good;
             s.insert(s.find('\n'), "\r");
             return s;
         }(),
         "carriage return"},
        {good + "\n", "more than five lines"},
        {good + "extra 1\n", "more than five lines"},
        {good.substr(0, good.find('\n') + 1), "ends before line 2"},
        {withLine(1, "brimble-index-signature 2"), "line 1: signature format 2 is not known"},
        {withLine(1, "other-format 1"), "line 1 should begin with \"brimble-index-signature \""},
        {withLine(2, "index  gamefiles.dat"), "line 2 should hold one value"},
        {withLine(2, "index a/b.dat"), "line 2: the index name is not a plain file name"},
        {withLine(3, "version 07"), "line 3: the version"},
        {withLine(3, "version -7"), "line 3: the version"},
        {withLine(3, "version 1234567890123456789"), "line 3: the version"},
        {withLine(3, "version 7 "), "line 3 should hold one value"},
        {withLine(4, "sha256 " + std::string(64, 'A')), "line 4: the SHA-256"},
        {withLine(4, "sha256 " + std::string(63, 'a')), "line 4: the SHA-256"},
        {withLine(5, "ed25519 " + sigText.substr(0, 84)), "line 5: the signature"},
        // The last character carries two unused bits: only the canonical spelling counts.
        {withLine(5, "ed25519 " + sigText.substr(0, 85) + OtherSpelling(sigText[85]) + "=="), "line 5: the signature"},
        {withLine(5, "Ed25519 " + sigText), "line 5 should begin with \"ed25519 \""},
    };
    ASSERT_TRUE(SignedIndex::Parse(good).signature);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 200));
        const auto parsed = SignedIndex::Parse(c.text);
        EXPECT_FALSE(parsed.signature);
        EXPECT_NE(parsed.fault.find(c.fault), std::string::npos) << parsed.fault;
    }
}

// The version rides in the stored index as a line every index reader refuses as an entry,
// so a host that does not know it reads the same entries; AcceptedVersion finds it again.
TEST_F(SignedIndexTest, StoredVersionLineIsIgnoredByIndexReadersAndReadBack) {
    for (const std::string& bytes : {index, index.substr(0, index.size() - 1), std::string()}) {
        SCOPED_TRACE(bytes);
        const std::string stored = SignedIndex::StoredForm(bytes, 328);
        EXPECT_EQ(SignedIndex::AcceptedVersion(stored), 328);
        EXPECT_EQ(SignedIndex::AcceptedVersion(bytes), std::nullopt);
        const auto before = IndexFile::Parse(bytes), after = IndexFile::Parse(stored);
        ASSERT_EQ(after.entries.size(), before.entries.size());
        for (std::size_t i = 0; i < after.entries.size(); ++i) EXPECT_EQ(after.entries[i].path, before.entries[i].path);
        EXPECT_EQ(IndexFile::ParsePaths(stored).entries.size(), before.entries.size());
    }

    // Read from the file's tail: a long last entry that merely ends like the version line
    // is no version.
    testing::TempDir dir;
    const std::string path = dir.Path() + "/gamefiles.dat";
    const std::string big = std::string(5000, 'x') + "|d|1\n";
    testing::WriteFile(path, SignedIndex::StoredForm(big, 41));
    EXPECT_EQ(IndexTrust::AcceptedVersion(path), 41);
    testing::WriteFile(path, big + std::string(100, 'y') + "|signed-version|5\n");
    EXPECT_EQ(IndexTrust::AcceptedVersion(path), std::nullopt);
    EXPECT_EQ(IndexTrust::AcceptedVersion(dir.Path() + "/missing"), std::nullopt);
}

TEST(IndexTrustTest, KeySettingTakesATextOrAListOfBase64Keys) {
    const std::string a = codec::Base64Encode(std::string(32, 'a')), b = codec::Base64Encode(std::string(32, 'b'));
    EXPECT_EQ(IndexTrust::KeysOf(a), std::vector<std::string>{std::string(32, 'a')});
    EXPECT_EQ(IndexTrust::KeysOf(nlohmann::json::array({a, b})),
              (std::vector<std::string>{std::string(32, 'a'), std::string(32, 'b')}));
    EXPECT_TRUE(IndexTrust::KeysOf(nlohmann::json::array()).empty());
    struct Case {
        nlohmann::json value;
        std::string message;
    };
    for (const Case& c : std::vector<Case>{
             {"", "holds a key that is 0 bytes"},
             {"not base64!", "holds a key that is not Base64"},
             {codec::Base64Encode(std::string(31, 'a')), "holds a key that is 31 bytes; an Ed25519 public key is 32"},
             {nlohmann::json::array({a, "x"}), "holds key 2, which is not Base64"},
             {42, "should be a text or a list of texts"},
             {nlohmann::json::array({a, 1}), "should be a text or a list of texts"}}) {
        SCOPED_TRACE(c.value.dump());
        try {
            IndexTrust::KeysOf(c.value);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace brimble
