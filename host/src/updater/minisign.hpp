#pragma once
// Verification of minisign signatures (Ed25519), in both forms minisign writes: the pre-hashed
// one ("ED": the signature covers the BLAKE2b-512 hash of the file) and the legacy one ("Ed":
// the signature covers the file itself). The trusted comment is covered by the global signature,
// so what it says (for example "version:2.5.0") can be relied on once verification succeeded.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tarvelin::updater {

inline constexpr std::string_view kInvalidEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kUnexpectedAlgorithm = "Unexpected signature algorithm";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kVerificationFailed = "The signature verification failed";

// Standard base64 with padding; nullopt-like failure as the text below.
[[nodiscard]] std::expected<std::string, std::string> decode_base64(std::string_view text);
std::string encode_base64(std::string_view bytes);

struct VerifiedSignature {
  std::string trusted_comment;  // the text after "trusted comment: "
};

// `public_key_file` and `signature_file` are the texts of minisign's .pub and .minisig files
// (each with its "untrusted comment:" line). Verifies `data` and the trusted comment.
[[nodiscard]] std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view public_key_file,
                                                                            std::string_view signature_file,
                                                                            std::string_view data);

// The same, with the key and the signature given base64-encoded as the update settings and the
// update manifest carry them.
[[nodiscard]] std::expected<VerifiedSignature, std::string> verify_minisign_base64(std::string_view public_key_b64,
                                                                                   std::string_view signature_b64,
                                                                                   std::string_view data);

}  // namespace tarvelin::updater
