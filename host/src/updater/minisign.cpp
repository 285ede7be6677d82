/*
 * Checks that a package was signed with a known minisign key, using libsodium for base64, BLAKE2b
 * and Ed25519. Key and signature texts are split into lines, decoded into fixed-size fields,
 * matched by key id, and only then used for two signature checks: one over the data, one over the
 * trusted comment. The base64 entry point first unwraps both texts and then takes the same path.
 * The trusted comment is handed back only after both checks pass, and a failure at any step
 * returns an error text instead.
 */
#include "updater/minisign.hpp"

#include <sodium.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

namespace tarvelin::updater {

namespace {

// Runs the library's initialisation once per process; threads that arrive together wait for the
// first to finish it.
void ensure_sodium() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (sodium_init() < 0) {
      // sodium_init only fails when no randomness source exists; verification itself needs none.
    }
  });
}

// The items are views into the text that was split, so that text must outlive them.
struct Lines {
  std::vector<std::string_view> items;
};

// Accepts LF and CRLF endings. Blank lines at the end are dropped but inner ones are kept, since
// the readers find fields by position: "a\r\nb\n\n" gives "a" and "b".
Lines split_lines(std::string_view text) {
  Lines lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.items.push_back(line);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  while (!lines.items.empty() && lines.items.back().empty()) lines.items.pop_back();
  return lines;
}

// The closing space is part of the prefix, so a line without it is refused.
constexpr std::string_view kUntrusted = "untrusted comment: ";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PublicKey {
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
  std::string algorithm;  // "Ed" or "ED"
  std::array<unsigned char, 8> key_id;
  std::array<unsigned char, crypto_sign_BYTES> signature;
  std::string trusted_comment;
  std::array<unsigned char, crypto_sign_BYTES> global_signature;
};

std::unexpected<std::string> encoding_error() { return std::unexpected(std::string(kInvalidEncoding)); }

[[nodiscard]] std::expected<PublicKey, std::string> read_public_key(std::string_view file) {
  auto lines = split_lines(file);
  // Only the prefix of the first line is checked; its text is ignored.
  if (lines.items.size() != 2 || !lines.items[0].starts_with(kUntrusted)) return encoding_error();
  auto raw = decode_base64(lines.items[1]);
  // Algorithm, key id and key make 2 + 8 + 32 = 42 bytes. The exact size check keeps the copies
  // below within bounds.
  if (!raw || raw->size() != 2 + 8 + crypto_sign_PUBLICKEYBYTES) return encoding_error();
  if (raw->substr(0, 2) != "Ed") return std::unexpected(std::string(kUnexpectedAlgorithm));
  PublicKey pk;
  std::memcpy(pk.key_id.data(), raw->data() + 2, 8);
  std::memcpy(pk.key.data(), raw->data() + 10, crypto_sign_PUBLICKEYBYTES);
  return pk;
}

[[nodiscard]] std::expected<Signature, std::string> read_signature(std::string_view file) {
  auto lines = split_lines(file);
  // The order is fixed: untrusted comment, signature, trusted comment, global signature.
  if (lines.items.size() != 4 || !lines.items[0].starts_with(kUntrusted) || !lines.items[2].starts_with(kTrusted))
    return encoding_error();
  auto raw = decode_base64(lines.items[1]);
  if (!raw || raw->size() != 2 + 8 + crypto_sign_BYTES) return encoding_error();
  auto global = decode_base64(lines.items[3]);
  if (!global || global->size() != crypto_sign_BYTES) return encoding_error();
  Signature sig;
  // Stored unchecked; verify_minisign refuses values other than the two it knows.
  sig.algorithm = raw->substr(0, 2);
  std::memcpy(sig.key_id.data(), raw->data() + 2, 8);
  std::memcpy(sig.signature.data(), raw->data() + 10, crypto_sign_BYTES);
  sig.trusted_comment = std::string(lines.items[2].substr(kTrusted.size()));
  std::memcpy(sig.global_signature.data(), global->data(), crypto_sign_BYTES);
  return sig;
}

}  // namespace

std::expected<std::string, std::string> decode_base64(std::string_view text) {
  ensure_sodium();
  // Four characters carry at most three bytes, and the extra three leave room for a short last
  // group: 56 characters get 45 bytes for 42 decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t written = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first foreign character and still reports
  // success, so the end must be compared to refuse trailing text, a line break included.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &written, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::unexpected(std::string("Invalid base64 encoding"));
  }
  out.resize(written);
  return out;
}

std::string encode_base64(std::string_view bytes) {
  ensure_sodium();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts a terminating NUL, which is cut off here.
  out.resize(std::strlen(out.c_str()));
  return out;
}

std::expected<VerifiedSignature, std::string> verify_minisign(std::string_view public_key_file,
                                                              std::string_view signature_file,
                                                              std::string_view data) {
  ensure_sodium();
  auto pk = read_public_key(public_key_file);
  if (!pk) return std::unexpected(pk.error());
  auto sig = read_signature(signature_file);
  if (!sig) return std::unexpected(sig.error());
  if (sig->algorithm != "Ed" && sig->algorithm != "ED") return std::unexpected(std::string(kUnexpectedAlgorithm));
  // A signature made with another key gets its own error here, before any cryptographic work.
  if (sig->key_id != pk->key_id) return std::unexpected(std::string(kUnexpectedKeyId));

  bool ok;
  // "ED" signs the 64-byte BLAKE2b hash of the data, "Ed" the data itself.
  if (sig->algorithm == "ED") {
    std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
    crypto_generichash(hash.data(), hash.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                       nullptr, 0);
    ok = crypto_sign_verify_detached(sig->signature.data(), hash.data(), hash.size(), pk->key.data()) == 0;
  } else {
    ok = crypto_sign_verify_detached(sig->signature.data(), reinterpret_cast<const unsigned char*>(data.data()),
                                     data.size(), pk->key.data()) == 0;
  }
  if (!ok) return std::unexpected(std::string(kVerificationFailed));

  // The global signature covers the 64 raw signature bytes followed by the comment without its
  // prefix, so a 20-byte comment gives 84 bytes. This ties the comment to this signature; without
  // it, an altered comment would pass.
  std::string covered(reinterpret_cast<const char*>(sig->signature.data()), sig->signature.size());
  covered += sig->trusted_comment;
  if (crypto_sign_verify_detached(sig->global_signature.data(), reinterpret_cast<const unsigned char*>(covered.data()),
                                  covered.size(), pk->key.data()) != 0) {
    return std::unexpected(std::string(kVerificationFailed));
  }
  return VerifiedSignature{std::move(sig->trusted_comment)};
}

std::expected<VerifiedSignature, std::string> verify_minisign_base64(std::string_view public_key_b64,
                                                                     std::string_view signature_b64,
                                                                     std::string_view data) {
  // This outer layer wraps the whole key or signature text, whose own lines are decoded again
  // later.
  auto key = decode_base64(public_key_b64);
  if (!key) return std::unexpected("The update public key is not valid base64: " + key.error());
  auto sig = decode_base64(signature_b64);
  if (!sig) return std::unexpected("The update signature is not valid base64: " + sig.error());
  return verify_minisign(*key, *sig, data);
}

}  // namespace tarvelin::updater
