/*
 * Answers questions about the host machine from one process-wide record that the setters write and
 * the getters read. Identifier, name and model are worked out at their first read and then kept,
 * so a later change on the machine goes unseen until Reset. Language and reachability are looked
 * up again at every read unless an override is set. The helpers read system files, the environment
 * and the interface list, and each ends in a fallback value when its sources give nothing.
 */
#include "platform/engine/Device.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/engine/Hex.h"

namespace brimble::engine {

namespace {

// For identifier, name and model an override and a derived value share the same slot, so the two
// cannot be told apart later. For language and reachable a filled optional means an override.
struct Facts {
    std::optional<std::string> identifier, name, model;
    std::optional<Language> language;
    std::optional<bool> reachable;
    int sleepTimeout = Device::SystemSetting;
};

// A function-local static is built on first use, so the record exists even for a caller that runs
// during static initialisation.
Facts& TheFacts() {
    static Facts facts;
    return facts;
}

// The casts matter because isspace is undefined for negative char values. Text made only of spaces
// moves b up to e and gives an empty string.
std::string Trim(std::string s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

std::string ReadFirstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    // A file that cannot be opened leaves the line empty, which callers take as the sign to try
    // their next source.
    if (in) std::getline(in, line);
    return Trim(line);
}

std::string HostName() {
    char buf[256] = {};
    // Passing one byte less than the buffer keeps the final zero in place, so a cut-off name is
    // still terminated.
    if (gethostname(buf, sizeof buf - 1) != 0) return "localhost";
    return buf[0] ? std::string(buf) : std::string("localhost");
}

// Keyed digest of the machine id, so the identifier is stable for this host program but
// tells nothing about the machine id itself.
std::string DeriveIdentifier() {
    std::string source = ReadFirstLine("/etc/machine-id");
    if (source.empty()) source = ReadFirstLine("/var/lib/dbus/machine-id");
    if (source.empty()) source = HostName();
    static const char kKey[] = "Brimble host device identifier";
    unsigned char mac[EVP_MAX_MD_SIZE];
    size_t macLen = 0;
    // The key length leaves out the terminating zero. Changing the key text changes the identifier
    // of every machine.
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, kKey, sizeof kKey - 1,
                   reinterpret_cast<const unsigned char*>(source.data()), source.size(), mac, sizeof mac, &macLen) ||
        macLen < 16) {
        return "00000000000000000000000000000000";
    }
    // Half of the 32-byte digest is used: 16 bytes make 32 hexadecimal digits.
    return HexEncode(mac, 16);
}

std::string DeriveModel() {
    std::string product = ReadFirstLine("/sys/class/dmi/id/product_name");
    if (!product.empty()) return product;
    utsname u{};
    if (uname(&u) == 0) return std::string(u.sysname) + " " + u.machine;
    return "Linux";
}

Language DeriveLanguage() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        // The first non-empty variable decides, even if it names no language: LC_ALL=C with
        // LANG=zh_CN gives Unknown, while an empty LC_ALL is passed over.
        if (v && *v) return LanguageFromLocale(v);
    }
    return Language::Unknown;
}

bool LookForInterface() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool found = false;
    for (ifaddrs* i = list; i && !found; i = i->ifa_next) {
        // An interface may be listed without an address, and reading its family would then go
        // through a null pointer.
        if (!i->ifa_addr) continue;
        const int family = i->ifa_addr->sa_family;
        const unsigned flags = i->ifa_flags;
        found = (family == AF_INET || family == AF_INET6) && (flags & IFF_UP) && (flags & IFF_RUNNING) &&
                !(flags & IFF_LOOPBACK);
    }
    freeifaddrs(list);
    return found;
}

}  // namespace

const char* LanguageName(Language language) {
    switch (language) {
        case Language::Unknown: return "Unknown";
        case Language::Chinese: return "Chinese";
        case Language::ChineseSimplified: return "ChineseSimplified";
        case Language::ChineseTraditional: return "ChineseTraditional";
        case Language::English: return "English";
        case Language::Other: return "Other";
    }
    return "Unknown";
}

std::optional<Language> LanguageFromName(std::string_view name) {
    // A new Language value has to be added to this list as well as to LanguageName, or its name
    // will not be recognised. Matching is exact, including case.
    for (Language l : {Language::Unknown, Language::Chinese, Language::ChineseSimplified, Language::ChineseTraditional,
                       Language::English, Language::Other}) {
        if (name == LanguageName(l)) return l;
    }
    return std::nullopt;
}

Language LanguageFromLocale(std::string_view tag) {
    // Drop the character set and modifier ("zh_TW.UTF-8", "sr_RS@latin"), then split the
    // rest into subtags at "_" and "-".
    const size_t cut = tag.find_first_of(".@");
    if (cut != std::string_view::npos) tag = tag.substr(0, cut);
    std::vector<std::string> parts;
    std::string cur;
    for (char c : tag) {
        if (c == '_' || c == '-') {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // The last subtag has no separator after it. This also guarantees that parts[0] exists for an
    // empty tag.
    parts.push_back(cur);
    const std::string& lang = parts[0];
    if (lang.empty() || lang == "c" || lang == "posix") return Language::Unknown;
    if (lang == "en") return Language::English;
    if (lang != "zh") return Language::Other;
    // The first subtag that is recognised wins: "zh-Hans-HK" is simplified because "hans" comes
    // before "hk", and "zh_TW.UTF-8" becomes "zh", "tw" and is traditional.
    for (size_t i = 1; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p == "hant" || p == "tw" || p == "hk" || p == "mo") return Language::ChineseTraditional;
        if (p == "hans" || p == "cn" || p == "sg" || p == "my") return Language::ChineseSimplified;
    }
    return Language::Chinese;
}

// The reference points into the shared record. Reset destroys the string behind it, so a caller
// that needs the value beyond that must copy it; the same holds for Name and Model.
const std::string& Device::Identifier() {
    auto& f = TheFacts();
    if (!f.identifier) f.identifier = DeriveIdentifier();
    return *f.identifier;
}
void Device::SetIdentifier(const std::string& identifier) { TheFacts().identifier = identifier; }

const std::string& Device::Name() {
    auto& f = TheFacts();
    if (!f.name) f.name = HostName();
    return *f.name;
}
void Device::SetName(const std::string& name) { TheFacts().name = name; }

const std::string& Device::Model() {
    auto& f = TheFacts();
    if (!f.model) f.model = DeriveModel();
    return *f.model;
}
void Device::SetModel(const std::string& model) { TheFacts().model = model; }

Language Device::SystemLanguage() {
    auto& f = TheFacts();
    return f.language ? *f.language : DeriveLanguage();
}
void Device::SetSystemLanguage(Language language) { TheFacts().language = language; }

bool Device::NetworkReachable() {
    auto& f = TheFacts();
    return f.reachable ? *f.reachable : LookForInterface();
}
void Device::SetNetworkReachable(std::optional<bool> reachable) { TheFacts().reachable = reachable; }

int Device::SleepTimeout() { return TheFacts().sleepTimeout; }
void Device::SetSleepTimeout(int timeout) { TheFacts().sleepTimeout = timeout; }

// This also discards the derived values and puts the sleep time-out back to SystemSetting.
void Device::Reset() { TheFacts() = Facts{}; }

}  // namespace brimble::engine
