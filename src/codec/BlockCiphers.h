#pragma once
// The block ciphers of the codec: AES-CBC under DataDecode::IV and DES-ECB, both with
// PKCS #7 padding. The cipher library stays inside BlockCiphers.cpp.
#include <string>
#include <string_view>

namespace brimble::codec {

// AES (128/192/256 by key length) of the bytes. Throws CodecError.
std::string AesEncrypt(std::string_view plain, std::string_view key);
// Base64 text of AES ciphertext to the plain bytes. Throws CodecError.
std::string Base64AesDecrypt(std::string_view text, std::string_view key);
// DES-ECB under an 8-byte key. Throws CodecError.
std::string DesEncrypt(std::string_view plain, std::string_view key);
// Deciphers DES-ECB ciphertext in place and removes the padding. Throws CodecError.
void DesDecryptInPlace(std::string& data, std::string_view key);

}  // namespace brimble::codec
