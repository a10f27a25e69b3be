/*
 * Tests run DataDecode's ciphers, Base64, hex and gzip against the openssl and gzip programs,
 * which have to be on PATH. The usual path is to write an input file, run a tool on it, and
 * compare the tool's output with DataDecode's result, in both directions where that shows more.
 * The fixture installs the process-wide IV, captures log messages and owns a temporary folder,
 * then undoes all this after each test. Failures are checked by kind: some operations throw
 * CodecError, others log and hand back their input, and DecryptLuaProto silently gives an empty
 * string.
 */
#include "../platform/engine/TestBytes.h"
#include "codec/DataDecode.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../platform/engine/TestFiles.h"
#include "platform/engine/Log.h"

// POSIX leaves this declaration to the program. RunTool passes it on, so a child tool sees the
// same environment as the test.
extern char** environ;

namespace {

using brimble::CodecError;
using brimble::DataDecode;
using Kind = CodecError::Kind;
namespace fs = std::filesystem;

// Test-only secrets.
const std::string kIv = "iv4TestOnly12345";
// The number of characters selects the AES variant, since the text is used as raw key bytes: 16,
// 24 and 32 bytes mean AES-128, AES-192 and AES-256. Editing one of these strings must keep its
// length.
const std::string kKey16 = "k3yForTest16Byte";
const std::string kKey24 = "k3yForTest24BytesLong..!";
const std::string kKey32 = "k3yForTest32BytesLongEnoughNow!!";
// DES takes exactly 8 bytes; keys of 7 and 9 characters are expected to fail with Kind::Key
// further down.
const std::string kDesKey = "dnsKey08";

// Two lower-case digits per byte, the form openssl takes for -K and -iv. The loop variable is
// unsigned because a negative char would give a negative index: 0xAF must become "af".
std::string Hex(std::string_view bytes) {
    static const char* d = "0123456789abcdef";
    std::string s;
    for (unsigned char c : bytes) {
        s += d[c >> 4];
        s += d[c & 15];
    }
    return s;
}

using brimble::testing::RandomBytes;

// A temporary folder for the files the command-line tools read and write.
class TempDir {
public:
    TempDir() {
        std::string tmpl = (fs::temp_directory_path() / "codec-test-XXXXXX").string();
        // mkdtemp writes the unique name over the XXXXXX in place, so it needs the string's own
        // mutable buffer; m_path is therefore set only afterwards.
        if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
        m_path = tmpl;
    }
    // Removes the folder with all its contents, so tests can leave their files behind.
    ~TempDir() { fs::remove_all(m_path); }
    std::string operator/(const std::string& name) const { return (m_path / name).string(); }

private:
    fs::path m_path;
};

using brimble::testing::ReadFile;
using brimble::testing::WriteFile;

// Runs a program found on PATH without a shell; stdout goes to `stdoutPath` when given.
// Returns the exit status.
int RunTool(std::vector<std::string> args, const std::string& stdoutPath = {}) {
    // posix_spawnp wants mutable pointers and a closing null. They point into `args`, which is
    // taken by value and stays unchanged until the call is over.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The file is opened in the child as its descriptor 1, so the test's own stdout is untouched.
    // O_TRUNC matters because loops reuse the same file names.
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawnp returns its error number directly. A result of -1 cannot be confused with an
    // exit status, which is 0 to 255.
    if (rc != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    // A child ended by a signal has no exit status and also counts as -1, so comparing with 0
    // catches that too.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Builds the common part of the command; callers append -in and -out. The key size in bits comes
// from the text, so kKey24 gives -aes-192-cbc. Passing -K and -iv directly means no password
// derivation and no salt header, which keeps the output comparable byte for byte.
std::vector<std::string> OpenSslAes(const std::string& key, bool decrypt, bool oneLine) {
    std::vector<std::string> a = {
        "openssl", "enc", "-aes-" + std::to_string(key.size() * 8) + "-cbc", "-K", Hex(key), "-iv", Hex(kIv), "-base64"};
    // -A puts the Base64 on a single line. It is needed for decrypting too when the input is one
    // long line, as DataDecode writes it.
    if (oneLine) a.push_back("-A");
    if (decrypt) a.push_back("-d");
    return a;
}

// Runs fn and returns the kind of the CodecError it throws. Exceptions of other types pass through
// and fail the test in GoogleTest.
template <typename Fn>
Kind KindOf(Fn&& fn) {
    try {
        fn();
    } catch (const CodecError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CodecError thrown";
    // Only gives the function a value; the failure has already been recorded above, even if a
    // caller happened to compare with Internal.
    return Kind::Internal;
}

// GoogleTest makes a new fixture object for each test, so the log list and the folder start empty,
// while the IV and the log settings are global and need SetUp and TearDown.
class DataDecodeTest : public ::testing::Test {
protected:
    void SetUp() override {
        DataDecode::IV = kIv;
        brimble::engine::Log::SetStderr(false);
        // The callback captures `this`, so it must be unsubscribed before the fixture is
        // destroyed; m_handle is kept for that.
        m_handle = brimble::engine::Log::Subscribe(
            [this](const std::string& m, const std::string&, brimble::engine::LogType) { m_log.push_back(m); });
    }
    void TearDown() override {
        brimble::engine::Log::Unsubscribe(m_handle);
        brimble::engine::Log::SetStderr(true);
        // Some tests replace the IV; clearing it here keeps their value from reaching a later
        // test.
        DataDecode::IV.clear();
    }
    // Messages in order of arrival. Tests of operations that must succeed or throw without logging
    // assert that it is empty.
    std::vector<std::string> m_log;
    int m_handle = 0;
    TempDir m_dir;
};

// --- AES and Base64 against the openssl command line ---------------------------------

TEST_F(DataDecodeTest, AesMatchesOpenSslBothWaysForEveryKeySizeAndBase64Tail) {
    // Ciphertexts of 16, 32 and 48 bytes end the Base64 with "==", "=" and no padding.
    const std::vector<std::string> texts = {"", std::string(16, 'x'),
                                            "Gr\xC3\xBC\xC3\x9F"
                                            "e, \xE4\xB8\x96\xE7\x95\x8C / 0123456789",
                                            RandomBytes(1000, 1)};
    for (const std::string& key : {kKey16, kKey24, kKey32}) {
        for (const std::string& text : texts) {
            SCOPED_TRACE("key " + std::to_string(key.size()) + ", text " + std::to_string(text.size()));
            WriteFile(m_dir / "plain", text);
            auto enc = OpenSslAes(key, false, true);
            enc.insert(enc.end(), {"-in", m_dir / "plain", "-out", m_dir / "enc"});
            ASSERT_EQ(RunTool(enc), 0);
            const std::string ours = DataDecode::EncryptWithKey(text, key);
            // Exact comparison works because CBC with a fixed key and IV always gives the same
            // ciphertext.
            EXPECT_EQ(ours, ReadFile(m_dir / "enc"));
            // Padding always adds 1 to 16 bytes, and Base64 then turns each started group of 3
            // bytes into 4 characters. For 16 bytes of text: (16 / 16 + 1) * 16 = 32 bytes, (32 +
            // 2) / 3 = 11 groups, 44 characters.
            EXPECT_EQ(ours.size(), ((text.size() / 16 + 1) * 16 + 2) / 3 * 4);

            // And the other way: what we wrote, openssl reads back.
            WriteFile(m_dir / "ours", ours);
            auto dec = OpenSslAes(key, true, true);
            dec.insert(dec.end(), {"-in", m_dir / "ours", "-out", m_dir / "back"});
            ASSERT_EQ(RunTool(dec), 0);
            // The random text is compared through openssl since DecryptWithKey would put
            // replacement characters in place of its invalid UTF-8.
            EXPECT_EQ(ReadFile(m_dir / "back"), text);
        }
    }
    EXPECT_EQ(DataDecode::EncryptWithKey("", kKey16).size(), 24u);
    EXPECT_EQ(DataDecode::DecryptWithKey(DataDecode::EncryptWithKey("", kKey16), kKey16), "");
    // An empty log matters here: EncryptWithKey and DecryptWithKey do not throw on failure, they
    // log and return their input.
    EXPECT_TRUE(m_log.empty());
}

TEST_F(DataDecodeTest, DecryptLuaBufferReadsOpenSslFilesWithLineBreaks) {
    // openssl without -A breaks lines every 64 characters: white space lands inside the
    // decoder's fast blocks and at every phase of a group once CRs are added.
    const std::string script = RandomBytes(100'000, 2);
    WriteFile(m_dir / "plain", script);
    auto enc = OpenSslAes(kKey16, false, false);
    enc.insert(enc.end(), {"-in", m_dir / "plain", "-out", m_dir / "enc"});
    ASSERT_EQ(RunTool(enc), 0);
    const std::string lf = ReadFile(m_dir / "enc");
    // Guards the premise: without a line break in the file the test would prove nothing about
    // white space.
    ASSERT_NE(lf.find('\n'), std::string::npos);
    // The script is random bytes, so equality also shows that this operation returns bytes as they
    // are, with no UTF-8 replacement.
    EXPECT_EQ(DataDecode::DecryptLuaBuffer(lf, kKey16), script);

    std::string mixed;
    // Drops openssl's own breaks and puts others in. Neither 37 nor 101 is a multiple of 4, so the
    // insertions drift through the positions of a four-character group. At i = 0 both conditions
    // hold, giving one character followed by CR, LF, space and tab.
    for (std::size_t i = 0; i < lf.size(); ++i) {
        if (lf[i] == '\n') continue;
        mixed += lf[i];
        if (i % 37 == 0) mixed += "\r\n";
        if (i % 101 == 0) mixed += " \t";
    }
    mixed += "\n\n";
    EXPECT_EQ(DataDecode::DecryptLuaBuffer(mixed, kKey16), script);
}

TEST_F(DataDecodeTest, Base64ReaderIsStrictAboutLengthAlphabetAndPadding) {
    // A valid 24-character encoding ("...==") of one AES block, then variations of it.
    const std::string good = DataDecode::EncryptWithKey("hello", kKey16);
    // Five bytes pad to one 16-byte block, and 16 bytes encode to 24 characters with two of
    // padding. The cases below cut the text at fixed positions and depend on this shape.
    ASSERT_EQ(good.size(), 24u);
    ASSERT_EQ(good.substr(22), "==");
    const std::string body = good.substr(0, 22);
    // The character before "==" carries 4 unused bits; flip the lowest: such unused bits are
    // ignored, not an error.
    std::string nonCanonical = good;
    // A character's position in this string is its 6-bit value, so XOR with 1 changes only the
    // lowest bit: 'Q' is 16 and becomes 'R', 17.
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    nonCanonical[21] = alphabet[alphabet.find(body[21]) ^ 1];

    struct Case {
        std::string text;
        bool ok;
    };
    // The first case mixes in all six ASCII white space characters, one run even between the two
    // '=' signs. The "===" case has the right total length, 24, so only its padding can be at
    // fault.
    const std::vector<Case> cases = {
        {" " + body.substr(0, 5) + "\n\t" + body.substr(5) + "= \r\n=\f\v", true},
        {body, false},                  // padding missing: wrong length
        {body + "=", false},            // half the padding
        {body + "==" + "AAAA", false},  // data after the padding
        {body.substr(0, 21) + "===", false},
        {nonCanonical, true},
        {body.substr(0, 10) + "!" + body.substr(11) + "==", false},
        {body.substr(0, 10) + "-" + body.substr(11) + "==", false},  // URL-safe alphabet
        {"\xEF\xBB\xBF" + good, false},                              // a byte order mark
        {good.substr(0, 4) + "\xC2\xA0" + good.substr(4), false},    // non-ASCII white space
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        if (c.ok) {
            EXPECT_EQ(DataDecode::DecryptLuaBuffer(c.text, kKey16), "hello");
        } else {
            // Format, not Decrypt, shows that the text was refused as Base64 and not later by the
            // cipher.
            EXPECT_EQ(KindOf([&] { DataDecode::DecryptLuaBuffer(c.text, kKey16); }), Kind::Format);
        }
    }

    // A bad character deep inside a long run is found by the block decoder, with its offset.
    std::string longText = DataDecode::EncryptWithKey(RandomBytes(5000, 3), kKey16);
    // 5000 bytes encode to 6680 characters, so this lies well inside. 3001 is the second character
    // of its group, so the message has to name the character itself and not the start of the
    // group, 3000.
    longText[3001] = '*';
    try {
        DataDecode::DecryptLuaBuffer(longText, kKey16);
        ADD_FAILURE() << "accepted '*'";
    } catch (const CodecError& e) {
        EXPECT_TRUE(e.IsFormatError());
        EXPECT_NE(std::string(e.what()).find("0x2A at offset 3001"), std::string::npos) << e.what();
    }
}

TEST_F(DataDecodeTest, DecryptLuaBufferRejectsFilesNotEnciphered) {
    const std::string source = "local M = {}\nfunction M.Main() print('hi') end\nreturn M\n";
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptLuaBuffer(source, kKey16); }), Kind::Format);
    // Valid Base64 that is not ciphertext: wrong length, then wrong padding under the key.
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptLuaBuffer("bG9jYWwgTSA9IHt9", kKey16); }), Kind::Decrypt);
    // The Base64 and the length are right, so only the padding check can notice the wrong key. A
    // wrong key passes that check by chance about once in 256, but with fixed keys and IV the
    // outcome here does not vary.
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptLuaBuffer(DataDecode::EncryptWithKey("x", kKey16), kKey32); }), Kind::Decrypt);
    // No characters are valid Base64 for no bytes, but padded ciphertext has at least one block,
    // hence Decrypt and not Format.
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptLuaBuffer("", kKey16); }), Kind::Decrypt);
}

// --- Failure behaviours ----------------------------------------------------------------

TEST_F(DataDecodeTest, WithKeyOperationsLogAndReturnTheirInput) {
    struct Case {
        const char* op;
        std::string input;
        std::string key;
        std::string iv;
        const char* cause;
    };
    // Made before the loop, while the fixture's IV is still in place; the loop overwrites it for
    // each case.
    const std::string cipher = DataDecode::EncryptWithKey("secret", kKey16);
    const std::vector<Case> cases = {
        {"EncryptWithKey", "plain text", "short", kIv, "16, 24 or 32 bytes, got 5"},
        {"EncryptWithKey", "plain text", kKey16, "", "IV must be 16 bytes, got 0"},
        {"DecryptWithKey", "not base64!", kKey16, kIv, "invalid character"},
        {"DecryptWithKey", cipher, kKey24, kIv, "padding is wrong"},
        {"DecryptWithKey", cipher, kKey16, "0123456789abcde", "IV must be 16 bytes, got 15"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " / " + c.cause);
        DataDecode::IV = c.iv;
        m_log.clear();
        const bool enc = std::string(c.op) == "EncryptWithKey";
        EXPECT_EQ(enc ? DataDecode::EncryptWithKey(c.input, c.key) : DataDecode::DecryptWithKey(c.input, c.key), c.input);
        // The LuaString pair must behave like the WithKey pair. The second log line has to equal
        // the first, so it carries the WithKey name too.
        EXPECT_EQ(enc ? DataDecode::EncryptLuaString(c.input, c.key) : DataDecode::DecryptLuaString(c.input, c.key),
                  c.input);
        ASSERT_EQ(m_log.size(), 2u);
        const std::string prefix = std::string("DataDecode: ") + c.op + " - catch exception: brimble::CodecError";
        // rfind with position 0 can match only at the start, so this is a "starts with" check.
        EXPECT_EQ(m_log[0].rfind(prefix, 0), 0u) << m_log[0];
        EXPECT_NE(m_log[0].find(c.cause), std::string::npos) << m_log[0];
        EXPECT_EQ(m_log[1], m_log[0]);
    }
}

TEST_F(DataDecodeTest, ThrowingOperationsNameTheCause) {
    EXPECT_EQ(KindOf([] { DataDecode::EncryptLuaProto("x", false, "fifteen-chars!!"); }), Kind::Key);
    EXPECT_EQ(KindOf([] { DataDecode::EncryptDNS("x", "seven77"); }), Kind::Key);
    // "00" is valid hex but not a whole DES block; getting Key shows that the key is checked
    // before the data.
    EXPECT_EQ(KindOf([] { DataDecode::DecryptDNS("00", "nine99999"); }), Kind::Key);
    // Cleared only after the key checks, so that those have a bad key as their single cause and
    // the next two a missing IV.
    DataDecode::IV.clear();
    EXPECT_EQ(KindOf([] { DataDecode::DecryptLuaBuffer("AAAAAAAAAAAAAAAAAAAAAA==", kKey16); }), Kind::Iv);
    EXPECT_EQ(KindOf([] { DataDecode::EncryptLuaProto("x", true, kKey16); }), Kind::Iv);
    // DES has no IV: it works without one.
    EXPECT_EQ(DataDecode::DecryptDNS(DataDecode::EncryptDNS("x", kDesKey), kDesKey), "x");
    // Unlike the WithKey operations, these report by throwing alone and write nothing to the log.
    EXPECT_TRUE(m_log.empty());
}

// --- Protocol messages -------------------------------------------------------------------

TEST_F(DataDecodeTest, LuaProtoRoundTripsAndFailsSilently) {
    const std::vector<std::string> texts = {
        "", "{\"m\":\"Vendrel\"}", "\xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80 caf\xC3\xA9", std::string(5000, 'a') + "tail"};
    for (const std::string& t : texts) {
        for (bool gzip : {false, true}) {
            SCOPED_TRACE(t.substr(0, 20) + (gzip ? " gzip" : " plain"));
            const std::string msg = DataDecode::EncryptLuaProto(t, gzip, kKey16);
            EXPECT_EQ(DataDecode::DecryptLuaProto(msg, gzip, kKey16), t);
            // The other gzip flag: a plain message is not a gzip member, and a gzip member
            // is binary that comes back as text with replacement characters (never the text).
            if (gzip) {
                EXPECT_NE(DataDecode::DecryptLuaProto(msg, false, kKey16), t);
            } else {
                // The empty string is the failure result. It is also the right answer for an empty
                // message, so a caller cannot tell the two apart.
                EXPECT_EQ(DataDecode::DecryptLuaProto(msg, true, kKey16), "");
            }
        }
    }
    EXPECT_EQ(DataDecode::DecryptLuaProto("%%%", false, kKey16), "");
    // Encrypting with one key and decrypting with another fails just as quietly as the malformed
    // text above.
    EXPECT_EQ(DataDecode::DecryptLuaProto(DataDecode::EncryptLuaProto("x", false, kKey16), false, kKey24), "");
    EXPECT_TRUE(m_log.empty());
}

// Takes a message apart in reverse order of its making: openssl removes the Base64 and AES, then
// gzip unpacks what is left.
TEST_F(DataDecodeTest, GzipProtoMessageIsReadableByTheTools) {
    const std::string text = "{\"ServerList\":[" + std::string(300, ' ') + "\"android\"]}";
    WriteFile(m_dir / "msg", DataDecode::EncryptLuaProto(text, true, kKey16));
    auto dec = OpenSslAes(kKey16, true, true);
    dec.insert(dec.end(), {"-in", m_dir / "msg", "-out", m_dir / "msg.gz"});
    ASSERT_EQ(RunTool(dec), 0);
    ASSERT_EQ(RunTool({"gzip", "-d", "-c", m_dir / "msg.gz"}, m_dir / "msg.txt"), 0);
    EXPECT_EQ(ReadFile(m_dir / "msg.txt"), text);
}

// --- DES and hex ---------------------------------------------------------------------

TEST_F(DataDecodeTest, DnsCipherMatchesOpenSslAndReadsEitherCase) {
    const std::string domain = "example.co";  // 10 characters: two DES blocks
    WriteFile(m_dir / "domain", domain);
    // OpenSSL 3 keeps single DES in its legacy provider. Naming one provider stops the default one
    // from being loaded on its own, so both are named.
    ASSERT_EQ(RunTool({"openssl", "enc", "-des-ecb", "-provider", "legacy", "-provider", "default", "-K", Hex(kDesKey),
                       "-in", m_dir / "domain", "-out", m_dir / "des"}),
              0);
    const std::string hex = DataDecode::EncryptDNS(domain, kDesKey);
    EXPECT_EQ(hex, Hex(ReadFile(m_dir / "des")));
    ASSERT_EQ(hex.size(), 32u);
    EXPECT_EQ(hex.find_first_not_of("0123456789abcdef"), std::string::npos);

    std::string upper = hex;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(DataDecode::DecryptDNS(upper, kDesKey), domain);
    EXPECT_EQ(DataDecode::DecryptDNS(upper.substr(0, 8) + "  " + upper.substr(8), kDesKey), domain);
    // Even empty input gets a full block of padding: 8 bytes, 16 digits.
    EXPECT_EQ(DataDecode::EncryptDNS("", kDesKey).size(), 16u);

    // DES came from a private library context: the process's default one has no DES.
    EVP_CIPHER* des = EVP_CIPHER_fetch(nullptr, "DES-ECB", nullptr);
    // The openssl run above loaded the legacy provider in a child process, so it has no effect on
    // this lookup.
    EXPECT_EQ(des, nullptr);
    EVP_CIPHER_free(des);

    // Without its first digit the text has 31 digits, which cannot form whole bytes.
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptDNS(hex.substr(1), kDesKey); }), Kind::Format);
    // This key has the valid length of 8, so the error comes from deciphering and not from the key
    // check.
    EXPECT_EQ(KindOf([&] { DataDecode::DecryptDNS(hex, "otherKey"); }), Kind::Decrypt);
}

TEST_F(DataDecodeTest, HexStringToBytes) {
    EXPECT_EQ(DataDecode::HexStringToBytes("0A ff"), std::string("\x0A\xFF", 2));
    // Spaces may even separate the two digits of a byte: "0 0" is one zero byte. The explicit
    // length is needed because the result begins with a NUL, where a plain C string would end.
    EXPECT_EQ(DataDecode::HexStringToBytes(" 0 0 7f Ab "), std::string("\x00\x7F\xAB", 3));
    EXPECT_EQ(DataDecode::HexStringToBytes(""), "");
    // Only the space is skipped; tab and newline are errors here, unlike in the Base64 reader. The
    // last entry has an even number of bytes, so it must fail for its characters and not its
    // length.
    for (const char* bad : {"0", "abc", "0A\tff", "0A\nff", "0g", "+1", "\xC3\xA9\xC3\xA9"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(KindOf([&] { DataDecode::HexStringToBytes(bad); }), Kind::Format);
    }
}

// --- UTF-8 results -----------------------------------------------------------------------

TEST_F(DataDecodeTest, InvalidUtf8BecomesReplacementCharacters) {
    const std::string R = "\xEF\xBF\xBD";
    // One replacement stands for the longest start of a sequence that could still have become
    // valid. E2 82 is such a start and gives one; E0 cannot be followed by 80, so E0 80 80 gives
    // three.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain ascii", "plain ascii"},
        {"\xF0\x9F\x98\x80 \xE4\xB8\x96 \xC3\xA9 \xF4\x8F\xBF\xBF",
         "\xF0\x9F\x98\x80 \xE4\xB8\x96 \xC3\xA9 \xF4\x8F\xBF\xBF"},
        {"a\xFF"
         "b",
         "a" + R + "b"},
        {"\xC0\xAF", R + R},                  // overlong lead, lone continuation
        {"\xE0\x80\x80", R + R + R},          // overlong three-byte form
        {"\xED\xA0\x80", R + R + R},          // a surrogate
        {"\xF4\x90\x80\x80", R + R + R + R},  // above U+10FFFF
        {"a\xE2\x82"
         "b",
         "a" + R + "b"},  // sequence cut short: one replacement
        {"abcdefgh\xF0\x9F\x98", "abcdefgh" + R},
        {std::string("\x00\x80", 2), std::string("\x00", 1) + R},
    };
    for (const auto& [bytes, text] : cases) {
        SCOPED_TRACE(Hex(bytes));
        // Encryption and compression take the bytes unchanged; the replacement happens when the
        // result is returned as text.
        EXPECT_EQ(DataDecode::DecryptWithKey(DataDecode::EncryptWithKey(bytes, kKey16), kKey16), text);
        EXPECT_EQ(DataDecode::UncompressStringUseGZip(DataDecode::CompressBufferUseGZip(bytes)), text);
    }
    // Buffers are bytes: no replacement.
    EXPECT_EQ(DataDecode::UncompressBufferUseGZip(DataDecode::CompressBufferUseGZip("\xFF\xFE")), "\xFF\xFE");
}

// --- gzip --------------------------------------------------------------------------------

TEST_F(DataDecodeTest, GzipInteroperatesWithTheGzipTool) {
    std::string data = RandomBytes(30'000, 4);
    for (int i = 0; i < 2000; ++i) data += "line " + std::to_string(i % 17) + " of some text\n";
    for (const std::string& d : {data, std::string()}) {
        SCOPED_TRACE(d.size());
        const std::string gz = DataDecode::CompressBufferUseGZip(d);
        EXPECT_EQ(DataDecode::CompressStringUseGZip(d).size(), gz.size());
        WriteFile(m_dir / "ours.gz", gz);
        ASSERT_EQ(RunTool({"gzip", "-d", "-c", m_dir / "ours.gz"}, m_dir / "ours"), 0);
        EXPECT_EQ(ReadFile(m_dir / "ours"), d);

        WriteFile(m_dir / "theirs", d);
        ASSERT_EQ(RunTool({"gzip", "-9", "-c", m_dir / "theirs"}, m_dir / "theirs.gz"), 0);
        // Given a named file, gzip stores the name in the header, so this also covers a header
        // with an optional field.
        EXPECT_EQ(DataDecode::UncompressBufferUseGZip(ReadFile(m_dir / "theirs.gz")), d);
    }
}

// Large inputs are compressed in chunks on several threads and must still be one member
// that both our reader and the gzip tool take, as small as the tool's own at level 9.
TEST_F(DataDecodeTest, LargeGzipInputsAreOneMemberAtChunkBoundaries) {
    const std::size_t chunk = DataDecode::GzipChunkSize, min = DataDecode::GzipParallelMinimum;
    // A random block repeated: every chunk starts inside a copy of it, so it compresses
    // well only if the window of the previous chunk is still reachable, and comes back
    // right only if that window is the right one.
    auto repeated = [](std::size_t n) {
        // 5000 bytes is well within deflate's 32 KiB window, so an earlier copy is in reach from
        // any later position.
        const std::string block = RandomBytes(5000, 6);
        std::string s;
        while (s.size() < n) s += block;
        s.resize(n);
        return s;
    };
    auto text = [](std::size_t n) {
        std::string s;
        // The multiplication scatters the ids so that neighbouring lines differ: i = 1 gives 7919,
        // and i = 13 gives 102947 % 100003 = 2944.
        for (int i = 0; s.size() < n; ++i)
            s += "{\"id\":" + std::to_string(i * 7919 % 100'003) + ",\"name\":\"item " + std::to_string(i % 311) + "\"}\n";
        s.resize(n);
        return s;
    };
    struct Case {
        const char* name;
        std::string data;
        bool compressible;
    };
    // Sizes are derived from the two constants, so the cases move with them. The case names take
    // the threshold to be a whole number of chunks.
    const std::vector<Case> cases = {
        {"one byte short of the threshold", repeated(min - 1), true},
        {"exactly the threshold, whole chunks", repeated(min), true},
        {"one byte over a whole chunk", repeated(min + 1), true},
        {"one byte short of a whole chunk", text(min + 2 * chunk - 1), true},
        {"text over many chunks", text(3 * min + chunk / 2), true},
        {"incompressible, whole chunks", RandomBytes(min + chunk, 7), false},
        {"incompressible, one byte over", RandomBytes(min + 1, 8), false},
        {"random then repeated", RandomBytes(min / 2 + 3, 9) + repeated(min), true},
    };
    for (const auto& [name, data, compressible] : cases) {
        SCOPED_TRACE(name);
        const std::string gz = DataDecode::CompressBufferUseGZip(data);
        // Our reader takes exactly one member and nothing after it.
        EXPECT_TRUE(DataDecode::UncompressBufferUseGZip(gz) == data);

        WriteFile(m_dir / "ours.gz", gz);
        ASSERT_EQ(RunTool({"gzip", "-t", m_dir / "ours.gz"}), 0);
        // The gzip tool also unpacks several members in a row, so it proves the content; that
        // there is one member follows from our own reader above.
        ASSERT_EQ(RunTool({"gzip", "-d", "-c", m_dir / "ours.gz"}, m_dir / "ours"), 0);
        EXPECT_TRUE(ReadFile(m_dir / "ours") == data);

        if (compressible) {
            WriteFile(m_dir / "theirs", data);
            ASSERT_EQ(RunTool({"gzip", "-9", "-c", m_dir / "theirs"}, m_dir / "theirs.gz"), 0);
            const std::size_t theirs = ReadFile(m_dir / "theirs.gz").size();
            // Allows 5 percent and 64 bytes more than the tool: 100,000 bytes from gzip would
            // permit 105,064.
            EXPECT_LE(gz.size(), theirs + theirs / 20 + 64) << "theirs " << theirs;
        } else {
            // Stored blocks: a few bytes per block over the input, never a doubling.
            EXPECT_LE(gz.size(), data.size() + data.size() / 500 + 64);
        }
    }
    // The text form goes the same way.
    const std::string t = text(min + chunk + 1);
    // The generated text is ASCII, so the text form returns it without replacements.
    EXPECT_EQ(DataDecode::UncompressStringUseGZip(DataDecode::CompressStringUseGZip(t)), t);
}

TEST_F(DataDecodeTest, LargeGzipCompressionsRunAtOnceOnSeveralThreads) {
    const std::size_t n = DataDecode::GzipParallelMinimum + DataDecode::GzipChunkSize / 3;
    std::vector<std::string> inputs, results(4);
    // Each input has its own seed and fill letter, so data mixed up between calls would show in
    // the comparison.
    for (unsigned i = 0; i < results.size(); ++i)
        inputs.push_back(RandomBytes(n / 2, 20 + i) + std::string(n / 2, static_cast<char>('a' + i)));
    std::vector<std::thread> threads;
    // Both vectors have their final size before the first thread starts, and each thread writes
    // only its own element, so no lock is needed.
    for (std::size_t i = 0; i < inputs.size(); ++i)
        threads.emplace_back(
            [&, i] { results[i] = DataDecode::UncompressBufferUseGZip(DataDecode::CompressBufferUseGZip(inputs[i])); });
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < inputs.size(); ++i) EXPECT_TRUE(results[i] == inputs[i]) << i;
}

TEST_F(DataDecodeTest, DamagedGzipIsAnErrorNeverAHugeAllocation) {
    // Random bytes first, so that the flipped byte below lands among literals (inside a run
    // of one byte a changed match distance would copy the same bytes).
    const std::string text = RandomBytes(3000, 5) + std::string(20'000, 'z');
    // The run of one letter shrinks to very little, so the middle of the compressed data lies
    // among the 3000 random bytes.
    const std::string gz = DataDecode::CompressBufferUseGZip(text + "end");
    // A gzip member ends with the CRC and then the uncompressed size, 4 bytes each, lowest byte
    // first. A size of 100 is written as 64 00 00 00 in hex.
    auto withSize = [&](std::uint32_t size) {
        std::string g = gz;
        for (int i = 0; i < 4; ++i) g[g.size() - 4 + i] = static_cast<char>(size >> (8 * i));
        return g;
    };
    std::string flipped = gz;
    flipped[gz.size() / 2] ^= 0x55;
    // The gzip format allows several members in a row, but this reader must refuse a second one,
    // as well as any other bytes after the first, zeros included.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty", ""},
        {"not gzip", std::string(64, 'x')},
        {"truncated", gz.substr(0, gz.size() - 5)},
        {"bit flip", flipped},
        {"crc wrong",
         [&] {
             std::string g = gz;
             // Eight bytes from the end is the first byte of the CRC; the data and the size stay
             // correct.
             g[g.size() - 8] ^= 1;
             return g;
         }()},
        {"size too large", withSize(0xFFFFFFFFu)},
        {"size too small", withSize(100)},
        {"two members", gz + gz},
        {"trailing garbage", gz + "junk"},
        {"trailing zeros", gz + std::string(8, '\0')},
    };
    for (const auto& [name, input] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(KindOf([&] { DataDecode::UncompressBufferUseGZip(input); }), Kind::Gzip);
        EXPECT_EQ(KindOf([&] { DataDecode::UncompressStringUseGZip(input); }), Kind::Gzip);
    }

    // A valid member larger than the limit stops at the limit.
    const std::size_t saved = DataDecode::MaxUncompressedSize;
    // The limit is shared by the whole process and TearDown does not reset it, so it is restored
    // below. The check between uses EXPECT, which continues after a failure. The member unpacks to
    // 23,003 bytes, well over 4096.
    DataDecode::MaxUncompressedSize = 4096;
    EXPECT_EQ(KindOf([&] { DataDecode::UncompressBufferUseGZip(gz); }), Kind::Gzip);
    DataDecode::MaxUncompressedSize = saved;
    // The same member unpacks once the limit is back, so the limit alone caused the error.
    EXPECT_EQ(DataDecode::UncompressBufferUseGZip(gz), text + "end");
}

}  // namespace
