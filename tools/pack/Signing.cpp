/*
 * Makes and reads Ed25519 keys, works out the version to sign, writes a signature text for each
 * index and reports how these compare with an older folder's. The PEM text from ReadSigningKey and
 * the number from SignedVersionOf are what SignatureFiles needs, and its result feeds
 * DescribeSignatures. SignedVersionOf applies gate entries to the process-wide client settings and
 * silences the log meanwhile, so nothing else may use those settings while it runs.
 */
#include "Signing.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Packer.h"
#include "codec/Base64.h"
#include "codec/Ed25519.h"
#include "config/ClientSettings.h"
#include "config/ConfigDefaults.h"
#include "config/GateAnnouncement.h"
#include "config/GateInfo.h"
#include "config/ServerDirectory.h"
#include "platform/engine/Log.h"
#include "resources/SignedIndex.h"

namespace brimble::tools {
namespace {

// An empty result can mean a missing or an empty file; `found` tells the two apart.
std::string ReadIfThere(const std::string& file, bool* found = nullptr) {
    std::ifstream in(file, std::ios::binary);
    if (found) *found = static_cast<bool>(in);
    if (!in) return {};
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

std::string NewKey(const std::string& file) {
    codec::Ed25519::KeyPair pair;
    try {
        // The pair is generated before the file is created, so a failure here leaves nothing on
        // the disk.
        pair = codec::Ed25519::Generate();
    } catch (const std::exception& e) {
        throw PackError(e.what());
    }
    // O_EXCL: an existing key (perhaps the one every player's game trusts) is never replaced.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST) throw PackError(file + " already exists; a key file is never overwritten");
        throw PackError("cannot create " + file + ": " + std::strerror(errno));
    }
    bool good = ::fchmod(fd, 0600) == 0;  // whatever the umask left
    // write may take only part of the bytes, so the loop goes on from `done`. An interrupted call
    // is repeated; a result of zero counts as a failure, which keeps the loop from spinning.
    for (std::size_t done = 0; good && done < pair.privatePem.size();) {
        const ssize_t n = ::write(fd, pair.privatePem.data() + done, pair.privatePem.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0)
            good = false;
        else
            done += static_cast<std::size_t>(n);
    }
    good = ::fsync(fd) == 0 && good;
    // Saved at once, because close and unlink may change errno before the message is built.
    const int err = errno;
    ::close(fd);
    // A half-written key must not stay: O_EXCL would refuse the same name on the next try.
    if (!good) {
        ::unlink(file.c_str());
        throw PackError("cannot write " + file + ": " + std::strerror(err));
    }
    return codec::Base64Encode(pair.publicKey);
}

std::string ReadSigningKey(const std::string& file) {
    bool found = false;
    std::string pem = ReadIfThere(file, &found);
    if (!found) throw PackError("cannot read the signing key " + file);
    try {
        // The public key is dropped; the call is made only because it throws for text that holds
        // no usable key.
        codec::Ed25519::PublicKeyOf(pem);
    } catch (const std::exception& e) {
        throw PackError("the signing key " + file + ": " + e.what());
    }
    return pem;
}

std::string PublicKeyText(const std::string& privatePem) {
    // An exception for a bad PEM text passes through as it is, not as PackError. Text from
    // ReadSigningKey has already been through the same call.
    return codec::Base64Encode(codec::Ed25519::PublicKeyOf(privatePem));
}

std::int64_t SignedVersionOf(const std::string& gateJson) {
    if (gateJson.empty()) return 0;
    // Each entry applied as the host applies the one of its platform, then the settings
    // restored; the highest revision wins, so an entry of any platform raises it.
    std::int64_t version = 0;
    // Kept aside because the loop overwrites Platform for each entry; it is put back separately
    // from RestoreConfigDefaults on both ways out.
    const std::string platform = ClientSettings::Platform;
    engine::Log::SetStderr(false);
    try {
        const GateInfo info = GateInfo::CreateFromJSON(gateJson);
        for (const auto& entry : info.ServerInfo.ServerList) {
            GateInfo one = info;
            // The copy keeps the rest of the answer but holds a single entry, and Platform is set
            // to that entry's own, so each one is applied whatever platform the packer runs on.
            one.ServerInfo.ServerList = {entry};
            ClientSettings::Platform = entry.Platform;
            GateAnnouncement::ApplyGateInfo(one);
            // Entries with revisions 40 and 42 give 42. The start value of 0 also means the result
            // is never negative.
            version = std::max<std::int64_t>(version, ServerDirectory::SvnVersion);
            // Restored after each entry, so that the next one starts from the defaults and not
            // from values the last one set.
            RestoreConfigDefaults();
        }
    } catch (const std::exception& e) {
        // The throw below skips the clean-up at the end of the function, so the settings, the
        // platform and the log are put back here too.
        RestoreConfigDefaults();
        ClientSettings::Platform = platform;
        engine::Log::SetStderr(true);
        throw PackError(std::string("the gate answer gives no revision to sign: ") + e.what());
    }
    ClientSettings::Platform = platform;
    engine::Log::SetStderr(true);
    return version;
}

std::map<std::string, std::string> SignatureFiles(const std::map<std::string, std::string>& indexes, std::int64_t version,
                                                  const std::string& privatePem) {
    std::map<std::string, std::string> out;
    for (const auto& [name, bytes] : indexes) {
        try {
            out[name + SignedIndex::kSuffix] = SignedIndex::Write(name, version, bytes, privatePem);
        } catch (const std::exception& e) {
            // One index that cannot be signed ends the whole call, so a caller never gets
            // signatures for just some of the indexes.
            throw PackError("cannot sign " + name + ": " + e.what());
        }
    }
    return out;
}

std::string DescribeSignatures(const std::map<std::string, std::string>& indexes,
                               const std::map<std::string, std::string>& newSignatures, const std::string& oldFolder) {
    std::string folder = oldFolder;
    // An empty folder name stays empty; adding the slash would turn it into the root folder.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    std::string out;
    for (const auto& [name, bytes] : indexes) {
        const std::string sigName = name + SignedIndex::kSuffix;
        bool hadOld = false;
        const std::string oldText = ReadIfThere(folder + sigName, &hadOld);
        std::optional<std::int64_t> oldVersion;
        // oldVersion stays empty both without an old file and with one that does not parse; hadOld
        // separates the two cases in the text below.
        if (hadOld)
            if (auto parsed = SignedIndex::Parse(oldText); parsed.signature) oldVersion = parsed.signature->version;
        const auto now = newSignatures.find(sigName);
        std::string line = sigName + ": ";
        if (now == newSignatures.end()) {
            line += "not signed";
            if (hadOld)
                line += "; WARNING: the old server's index is signed: players whose settings hold a key refuse this one";
        } else {
            // The new text must parse, as the signature is used without a test; SignatureFiles is
            // the source of such texts.
            const std::int64_t version = SignedIndex::Parse(now->second).signature->version;
            // The line reads "version 41 -> 42" with a readable old signature and "version 42
            // (new)" without an old file.
            line += oldVersion ? "version " + std::to_string(*oldVersion) + " -> " + std::to_string(version)
                               : "version " + std::to_string(version) + (hadOld ? " (the old one is unreadable)" : " (new)");
            // An equal version gives no warning, so signing an unchanged publish again stays
            // quiet.
            if (oldVersion && version < *oldVersion)
                line += "; WARNING: lower than the old server's: players who accepted " + std::to_string(*oldVersion) +
                        " refuse it";
        }
        out += line + "\n";
    }
    return out;
}

}  // namespace brimble::tools
