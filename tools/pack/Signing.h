#pragma once
// Signed publishing: the packer's key pair and the signature files it writes beside the
// server side's indexes (the format is SignedIndex.h's; docs/signed-updates.md).
//
// What it promises:
// - NewKey writes a fresh Ed25519 private key as PEM to a file that only its owner can read
//   (mode 0600, whatever the umask), never over an existing file, and returns the public key
//   as the Base64 text the host's setting takes.
// - ReadSigningKey returns the PEM of an Ed25519 private key file or throws PackError naming
//   the file and what was wrong.
// - SignatureFiles gives the same bytes for the same key, indexes and version (Ed25519 is
//   deterministic), so a repeated pack publishes the same files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace brimble::tools {

// Writes the private key to `file`; returns the Base64 public key. Throws PackError.
std::string NewKey(const std::string& file);
// The PEM text of the private key in `file`. Throws PackError.
std::string ReadSigningKey(const std::string& file);
// The Base64 public key of a private key's PEM text.
std::string PublicKeyText(const std::string& privatePem);

// The resource version a publish is signed for: the highest revision (the fourth piece of
// GameVersion) among the gate answer's entries, 0 without a gate answer. The packer raises
// every entry's revision on a changed publish, so it grows whatever platform a host has.
// Throws PackError for a gate answer the host would refuse.
std::int64_t SignedVersionOf(const std::string& gateJson);

// "NAME.sig" -> its text, for each index of `indexes` (name -> bytes).
std::map<std::string, std::string> SignatureFiles(const std::map<std::string, std::string>& indexes, std::int64_t version,
                                                  const std::string& privatePem);

// For --diff: how the new signature files stand against those in the old server folder
// (`oldFolder` as for CompareIndexes), one line each, with a warning where players of the old
// one would refuse the new one (a lower version, or no signature where there was one).
// `newSignatures` may be empty (an unsigned publish).
std::string DescribeSignatures(const std::map<std::string, std::string>& indexes,
                               const std::map<std::string, std::string>& newSignatures, const std::string& oldFolder);

}  // namespace brimble::tools
