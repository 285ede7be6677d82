/*
 * Writes, reads and checks a backup as one stream of sections inside an envelope that is either
 * sealed in chunks or closed by a checksum. Writer and Reader know only the envelope, while
 * write_backup(), read_backup() and peek_backup() lay the sections over them, so content passes
 * from a part file through a section to a chunk, and back in reverse. The manifest comes first
 * because it announces the size and SHA-256 that later parts are checked against. Both classes
 * keep running state (cipher, hash, buffer, offsets), so calls must go open, then write or read in
 * order, then finish, and a file counts as whole only once finish() has succeeded.
 */
#include "backup/format.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>

#include <nlohmann/json.hpp>

#include "backup/files.hpp"
#include "backup/key.hpp"

#ifndef TARVELIN_VERSION
#define TARVELIN_VERSION "0.0.0"
#endif

namespace tarvelin::backup {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Eight characters with no terminating zero, so sizeof gives the exact count that is written and
// compared.
constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'B', 'A', 'K', '1'};
// Part of the file format as well as a buffer size: Reader refuses a sealed chunk holding more
// than this, so a smaller value would make it refuse files already written.
constexpr std::size_t kChunk = 1 << 16;

// Shifts put the low byte first whatever the machine's own byte order: 13 becomes 0d 00 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Starts at the highest byte and shifts down to the first, the reverse of put_u32() and put_u64().
// `n` may be at most 8, the width of the result.
std::uint64_t get_le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}


// The sealed envelope around the content, written as the content is produced.

struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  // A copy would share `ctx`, and both destructors would free it.
  Sha256(const Sha256&) = delete;
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  // Ends the hash, so it is called once, after the last update(); hexdigest() goes through it and
  // ends the hash too.
  std::array<unsigned char, 32> raw() {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    return out;
  }
  std::string hexdigest() {
    auto r = raw();
    return to_hex(r.data(), r.size());
  }
};

// Owns the descriptor but not the file's fate: if a step fails, or finish() is never called, the
// destructor closes the descriptor and the partial file stays on the disc for the caller to deal
// with.
class Writer {
 public:
  std::expected<void, BackupError> open(const fs::path& file, const BackupKey* key) {
    // O_EXCL makes an existing file an error (EEXIST), so an earlier backup is never overwritten.
    fd_ = files().open(file, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd_ < 0) return std::unexpected(failed("Nu se poate scrie în " + file.parent_path().string() + ": " + error_text(errno) + "."));
    std::string head(kMagic, sizeof kMagic);
    encrypted_ = key != nullptr;
    // New files get 2 or 0; the value 1 is only read, never written.
    head.push_back(encrypted_ ? 2 : 0);
    if (encrypted_) {
      if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
      // The lengths are checked before the key goes to libsodium as a bare pointer, because the
      // calls below read a fixed number of bytes from it whatever the string holds.
      if (key->salt.size() != crypto_pwhash_SALTBYTES || key->key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES)
        return std::unexpected(failed("Cheia copiilor nu este validă; setați din nou parola."));
      unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
      // Fills `header` with fresh random bytes and starts `state_` from them and the key. Reader
      // needs the same header to open the first chunk, so it is stored in the clear at the end of
      // the head.
      crypto_secretstream_xchacha20poly1305_init_push(&state_, header, reinterpret_cast<const unsigned char*>(key->key.data()));
      head += key->salt;
      put_u64(head, key->ops);
      put_u64(head, key->mem);
      head += key_check(reinterpret_cast<const unsigned char*>(key->key.data()));
      head.append(reinterpret_cast<char*>(header), sizeof header);
    } else {
      // The closing checksum covers the head as well, so a changed magic or mode byte also shows.
      // Reader::open() hashes the same 9 bytes.
      plain_hash_.update(head.data(), head.size());
    }
    return raw(head);
  }

  // Collects bytes until a whole chunk is there, so callers may write pieces of any size. What is
  // left, always less than kChunk, waits for the next write() or for finish().
  [[nodiscard]] std::expected<void, BackupError> write(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    pending_.append(c, n);
    // With 150000 bytes pending, two chunks of 65536 go out and 18928 bytes stay.
    while (pending_.size() >= kChunk) {
      if (auto r = flush_chunk(pending_.substr(0, kChunk), false); !r) return r;
      pending_.erase(0, kChunk);
    }
    return {};
  }
  [[nodiscard]] std::expected<void, BackupError> write(const std::string& s) { return write(s.data(), s.size()); }

  [[nodiscard]] std::expected<void, BackupError> finish() {
    // Sent even when nothing is pending, as when the content is an exact multiple of kChunk: the
    // final tag on this chunk is how Reader knows that an encrypted file was not cut short.
    if (auto r = flush_chunk(pending_, true); !r) return r;
    pending_.clear();
    if (!encrypted_) {
      // Goes straight to raw(), since the checksum is not part of what it covers.
      auto digest = plain_hash_.raw();
      if (auto r = raw(std::string(reinterpret_cast<char*>(digest.data()), digest.size())); !r) return r;
    }
    if (int err = files().fsync(fd_)) return std::unexpected(failed("Copia nu a putut fi scrisă pe disc: " + error_text(err) + "."));
    // A close can still report a write error, so it is checked here and not left to the
    // destructor. `fd_` becomes -1 either way, or the destructor would close the same number a
    // second time.
    if (::close(fd_) != 0) {
      fd_ = -1;
      return std::unexpected(failed("Copia nu a putut fi scrisă pe disc: " + error_text(errno) + "."));
    }
    fd_ = -1;
    return {};
  }
  std::uint64_t written() const { return written_; }
  ~Writer() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  [[nodiscard]] std::expected<void, BackupError> flush_chunk(const std::string& plain, bool final) {
    if (!encrypted_) {
      plain_hash_.update(plain.data(), plain.size());
      return raw(plain);
    }
    // Room for the length, the text and the cipher's own overhead: a full chunk takes 4 + 65536 +
    // 17 = 65557 bytes.
    std::string out(4 + plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned long long clen = 0;
    // Each push advances `state_`, which ties a chunk to those before it; chunks that are swapped,
    // repeated or left out do not open.
    crypto_secretstream_xchacha20poly1305_push(
        &state_, reinterpret_cast<unsigned char*>(out.data() + 4), &clen,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0,
        final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
    std::string len;
    // The length is that of the sealed bytes, overhead included and these 4 bytes not: 65553 for a
    // full chunk.
    put_u32(len, static_cast<std::uint32_t>(clen));
    std::memcpy(out.data(), len.data(), 4);
    return raw(out);
  }
  // The one way to the file for head, chunks and checksum, so `written_` ends as the file's size.
  [[nodiscard]] std::expected<void, BackupError> raw(const std::string& bytes) {
    if (int err = files().write(fd_, bytes.data(), bytes.size()))
      return std::unexpected(failed("Copia nu a putut fi scrisă: " + error_text(err) + "."));
    written_ += bytes.size();
    // Synced as it goes: what counts as written is on the medium, and the last sync has little
    // left to do (a slow stick otherwise takes its whole time at the end, with no sign of life).
    if ((unsynced_ += bytes.size()) >= kSyncEvery) {
      unsynced_ = 0;
      if (int err = files().fsync(fd_)) return std::unexpected(failed("Copia nu a putut fi scrisă pe disc: " + error_text(err) + "."));
    }
    return {};
  }

  int fd_ = -1;
  bool encrypted_ = false;
  crypto_secretstream_xchacha20poly1305_state state_{};
  Sha256 plain_hash_;
  std::string pending_;
  std::uint64_t written_ = 0, unsynced_ = 0;
  // 8 MiB, or about 128 full chunks between two syncs.
  static constexpr std::uint64_t kSyncEvery = 8u << 20;
};

// Opens the envelope and hands out the content; `at_end()` holds only when the file ended where
// its writer ended it.
class Reader {
 public:
  // `known` spares the slow derivation from the passphrase when it is the key this file was sealed
  // with. On success an encrypted file already has its first chunk opened and waiting in `buf_`.
  std::expected<void, BackupError> open(const fs::path& file, const std::string& passphrase, const BackupKey* known = nullptr) {
    in_.open(file, std::ios::binary);
    if (!in_) return std::unexpected(failed("Fișierul " + file.string() + " nu poate fi citit."));
    std::error_code ec;
    // The readable form has no end mark in its content; its end is found by counting back 32 bytes
    // from the file's size.
    total_ = fs::file_size(file, ec);
    if (ec) return std::unexpected(failed("Fișierul " + file.string() + " nu poate fi citit."));
    char head[9];
    if (!in_.read(head, 9) || std::memcmp(head, kMagic, 8) != 0 || (head[8] != 0 && head[8] != 1 && head[8] != 2))
      return std::unexpected(BackupError{BackupError::Kind::Damaged, "Fișierul ales nu este o copie de siguranță Tarvelin."});
    encrypted_ = head[8] != 0;
    bool checked_key = head[8] == 2;
    offset_ = 9;
    if (!encrypted_) {
      // 9 bytes of head and 32 of checksum are the least possible. Below 41 the unsigned `total_ -
      // 32 - offset_` in next_chunk() would wrap to a huge number.
      if (total_ < 9 + 32) return std::unexpected(damaged());
      plain_hash_.update(head, 9);
      return {};
    }
    constexpr std::size_t kCheck = 32;
    // Sized for mode 2: salt 16, limits 16, key check 32, stream header 24, together 88 bytes. A
    // mode 1 file lacks the check, so 56 bytes are read and its stream header begins at 32 instead
    // of 64.
    unsigned char rest[crypto_pwhash_SALTBYTES + 16 + kCheck + crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    std::size_t rest_size = sizeof rest - (checked_key ? 0 : kCheck);
    if (!in_.read(reinterpret_cast<char*>(rest), static_cast<std::streamsize>(rest_size))) return std::unexpected(damaged());
    offset_ += rest_size;
    std::uint64_t ops = get_le(rest + crypto_pwhash_SALTBYTES, 8);
    std::uint64_t mem = get_le(rest + crypto_pwhash_SALTBYTES + 8, 8);
    const unsigned char* stream_header = rest + crypto_pwhash_SALTBYTES + 16 + (checked_key ? kCheck : 0);
    // Never more work than the writer asks for: an altered header could ask for a gibibyte per try.
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > writer_ops_limit() || mem < crypto_pwhash_MEMLIMIT_MIN ||
        mem > writer_mem_limit())
      return std::unexpected(damaged());
    if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    // The derived key depends on salt and both limits, so a known key fits only if all three are
    // equal. A file sealed under an earlier passphrase has another salt and falls through to the
    // passphrase.
    bool same_salt = known && known->key.size() == sizeof key && known->ops == ops && known->mem == mem &&
                     known->salt == std::string(reinterpret_cast<char*>(rest), crypto_pwhash_SALTBYTES);
    if (same_salt) {
      std::memcpy(key, known->key.data(), sizeof key);
    } else {
      if (passphrase.empty())
        return std::unexpected(BackupError{BackupError::Kind::NeedsPassphrase, "Copia este criptată: introduceți parola copiilor de siguranță."});
      if (!key_from_passphrase(key, passphrase, rest, ops, mem))
        return std::unexpected(failed("Cheia nu a putut fi calculată din parolă (memorie insuficientă)."));
    }
    const BackupError wrong{BackupError::Kind::WrongPassphrase,
                            "Parola nu este cea a acestei copii de siguranță. Nu s-a schimbat nimic."};
    // Worked out before the key is wiped two lines below; the result is looked at only afterwards,
    // so that the wrong-passphrase answer also leaves no key on the stack.
    bool key_holds = checked_key && sodium_memcmp(key_check(key).data(), rest + crypto_pwhash_SALTBYTES + 16, kCheck) == 0;
    int ok = crypto_secretstream_xchacha20poly1305_init_pull(&state_, stream_header, key);
    sodium_memzero(key, sizeof key);
    if (checked_key && !key_holds) return std::unexpected(wrong);
    if (ok != 0) return std::unexpected(damaged());
    // Opened now so that a mode 1 file, which has no key check, can show a wrong passphrase here
    // and not halfway through a restore.
    auto first = next_chunk();
    // With the key check, a chunk that does not open is damage; an earlier release's file tells
    // the two apart by its first chunk only (it opens with the right key only).
    if (!first && checked_key) return std::unexpected(first.error());
    if (!first) {
      // The file ended, or gave an impossible length, before a whole sealed chunk was read. That
      // says nothing about the key, so it is reported as damage and not as a wrong passphrase.
      if (first.error().kind == BackupError::Kind::Damaged && !first_chunk_read_)
        return std::unexpected(first.error());
      return std::unexpected(wrong);
    }
    return {};
  }

  // Exactly `n` bytes of content, or Damaged.
  [[nodiscard]] std::expected<void, BackupError> read(void* p, std::size_t n) {
    char* out = static_cast<char*>(p);
    while (n > 0) {
      // The buffer is used up, so the next chunk is fetched and the loop looks again. A request
      // may span several chunks; one that reaches past the end of the content meets an empty,
      // ended buffer and is damage.
      if (pos_ == buf_.size()) {
        if (auto r = next_chunk(); !r) return r;
        if (buf_.empty() && ended_) return std::unexpected(damaged());
        continue;
      }
      std::size_t take = std::min(n, buf_.size() - pos_);
      std::memcpy(out, buf_.data() + pos_, take);
      pos_ += take;
      out += take;
      n -= take;
    }
    return {};
  }

  // The content is over: nothing after it, and the envelope's end holds.
  [[nodiscard]] std::expected<void, BackupError> finish() {
    // Bytes left in the buffer mean content after the closing 'E'.
    if (pos_ != buf_.size()) return std::unexpected(damaged());
    if (encrypted_) {
      // Happens when the content filled its last chunk exactly: 65536 bytes give one full chunk
      // and then an empty final one, which nobody has asked for yet. It must be there, be empty
      // and carry the final tag.
      if (!ended_) {
        if (auto r = next_chunk(); !r) return r;
        if (!buf_.empty() || !ended_) return std::unexpected(damaged());
      }
      // Nothing may follow the final chunk, since such bytes would be covered by no seal.
      if (offset_ != total_) return std::unexpected(damaged());
      return {};
    }
    // next_chunk() never reads into the last 32 bytes, so the stream now stands exactly at the
    // checksum.
    if (offset_ != total_ - 32) return std::unexpected(damaged());
    unsigned char tail[32];
    if (!in_.read(reinterpret_cast<char*>(tail), 32)) return std::unexpected(damaged());
    auto digest = plain_hash_.raw();
    if (std::memcmp(tail, digest.data(), 32) != 0) return std::unexpected(damaged());
    return {};
  }

  std::uint64_t offset() const { return offset_; }
  std::uint64_t total() const { return total_; }
  bool encrypted() const { return encrypted_; }

 private:
  [[nodiscard]] std::expected<void, BackupError> next_chunk() {
    buf_.clear();
    pos_ = 0;
    // After the end, further calls give an empty buffer and no error; read() turns that into
    // damage.
    if (ended_) return {};
    if (!encrypted_) {
      std::uint64_t left = total_ - 32 - offset_;
      std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kChunk));
      if (n == 0) {
        ended_ = true;
        return {};
      }
      buf_.resize(n);
      if (!in_.read(buf_.data(), static_cast<std::streamsize>(n))) return std::unexpected(damaged());
      plain_hash_.update(buf_.data(), n);
      offset_ += n;
      return {};
    }
    unsigned char lenb[4];
    if (!in_.read(reinterpret_cast<char*>(lenb), 4)) return std::unexpected(damaged());
    auto clen = static_cast<std::size_t>(get_le(lenb, 4));
    // Checked before memory is taken, because four altered bytes could ask for almost 4 GiB. The
    // lower bound keeps the subtraction that sizes `buf_` from wrapping.
    if (clen < crypto_secretstream_xchacha20poly1305_ABYTES || clen > kChunk + crypto_secretstream_xchacha20poly1305_ABYTES)
      return std::unexpected(damaged());
    std::string sealed(clen, '\0');
    if (!in_.read(sealed.data(), static_cast<std::streamsize>(clen))) return std::unexpected(damaged());
    // Set before the chunk is opened: from here on, a failure on the first chunk may be due to the
    // key, which open() relies on.
    first_chunk_read_ = true;
    offset_ += 4 + clen;
    buf_.resize(clen - crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long mlen = 0;
    unsigned char tag = 0;
    // Fails if the key, the order of the chunks or a single bit is wrong, so content reaches
    // `buf_` for use only after it has been authenticated.
    if (crypto_secretstream_xchacha20poly1305_pull(&state_, reinterpret_cast<unsigned char*>(buf_.data()), &mlen, &tag,
                                                   reinterpret_cast<const unsigned char*>(sealed.data()), clen, nullptr,
                                                   0) != 0)
      return std::unexpected(BackupError{BackupError::Kind::Damaged, damaged().message});
    buf_.resize(static_cast<std::size_t>(mlen));
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) ended_ = true;
    return {};
  }

  std::ifstream in_;
  std::uint64_t total_ = 0, offset_ = 0;
  bool encrypted_ = false, ended_ = false, first_chunk_read_ = false;
  crypto_secretstream_xchacha20poly1305_state state_{};
  Sha256 plain_hash_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// The kind, name length, name and size that come before a section's bytes. For "manifest.json"
// that is 1 + 4 + 13 + 8 = 26 bytes, the fixed head that peek_backup() reads.
std::string section_head(const std::string& name, std::uint64_t size) {
  std::string h(1, 'S');
  put_u32(h, static_cast<std::uint32_t>(name.size()));
  h += name;
  put_u64(h, size);
  return h;
}

// `encrypted` is left out: it is a property of the envelope, and the readers set it from the mode
// byte.
json manifest_json(const BackupManifest& m) {
  json parts = json::object();
  for (const auto& [name, p] : m.parts) parts[name] = {{"size", p.size}, {"sha256", p.sha256}};
  json out = {{"format", 1},
              {"programVersion", m.program_version},
              {"migrations", m.migrations},
              {"createdAt", m.created_at},
              {"localTime", m.local_stamp},
              {"parts", parts}};
  if (m.origin.is_object()) out["origin"] = m.origin;
  return out;
}

[[nodiscard]] std::expected<BackupManifest, BackupError> manifest_from(const std::string& text) {
  // With exceptions off, bad JSON gives a discarded value, which is no object and so fails the
  // next test.
  json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("parts") || !j["parts"].is_object()) return std::unexpected(damaged());
  BackupManifest m;
  // A missing text field becomes empty, but a field of the wrong type, or a part without its size
  // or hash, throws and makes the whole manifest damaged.
  try {
    m.program_version = j.value("programVersion", "");
    m.created_at = j.value("createdAt", "");
    m.local_stamp = j.value("localTime", "");
    for (const auto& x : j.value("migrations", json::array())) m.migrations.push_back(x.get<std::string>());
    for (const auto& [name, p] : j["parts"].items())
      m.parts[name] = {p.at("size").get<std::uint64_t>(), p.at("sha256").get<std::string>()};
    if (j.contains("origin") && j["origin"].is_object()) m.origin = j["origin"];
  } catch (const std::exception&) {
    return std::unexpected(damaged());
  }
  return m;
}

// A part's name as a relative path that stays inside the folder it is extracted to.
bool safe_part_name(const std::string& name) {
  // A zero byte would end the name early in system calls, so the file created would not be the one
  // checked here.
  if (name.empty() || name.size() > 4096 || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  // Goes through the path piece by piece: "files/../x" fails on "..", and "files/" fails on the
  // empty last piece.
  for (const auto& c : fs::path(name)) {
    auto s = c.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return name == "manifest.json" || name == "database.dump" || name.rfind("files/", 0) == 0;
}


}  // namespace

std::string manifest_text(const BackupManifest& manifest) { return manifest_json(manifest).dump(); }

std::expected<BackupManifest, BackupError> manifest_of_text(const std::string& text) { return manifest_from(text); }

std::string with_details(const BackupError& e) {
  return e.details.empty() ? e.message : e.message + " (" + e.details + ")";
}

BackupError damaged(std::string why) {
  std::string m = "Fișierul nu este o copie de siguranță întreagă a programului (este trunchiat sau a fost modificat).";
  if (!why.empty()) m += " " + why;
  return {BackupError::Kind::Damaged, m};
}


std::expected<std::string, BackupError> file_sha256(const fs::path& file, std::uint64_t& size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(failed("Nu se poate citi " + file.string() + "."));
  Sha256 h;
  std::vector<char> buf(kChunk);
  size = 0;
  // The last, short read puts the stream in a failed state, but its gcount() bytes are still
  // hashed before the loop ends. An empty file gives size 0 and the hash of no bytes.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    h.update(buf.data(), n);
    size += n;
  }
  return h.hexdigest();
}


std::string to_hex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

std::string program_version() { return TARVELIN_VERSION; }


std::vector<std::string> known_migrations(const fs::path& sql_dir) {
  std::vector<std::string> out;
  // Platform scripts come before the others. Folder listings have no fixed order, so each group is
  // sorted by name, and numbers in the names must have equal width to sort as numbers.
  for (const char* group : {"platform", "migrations"}) {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that cannot be listed sets `ec` and adds nothing, without an exception.
    for (fs::directory_iterator it(sql_dir / group, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".sql") names.push_back(std::string(group) + "/" + it->path().filename().string());
    std::sort(names.begin(), names.end());
    out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

std::optional<BackupError> refuse_newer(const BackupManifest& manifest, const fs::path& sql_dir) {
  auto known = known_migrations(sql_dir);
  std::set<std::string> have(known.begin(), known.end());
  // Only names are compared, and the first unknown one is reported. Migrations that the program
  // has and the backup lacks are no obstacle, so older backups pass.
  for (const auto& m : manifest.migrations) {
    if (!have.count(m))
      return BackupError{BackupError::Kind::NewerRelease,
                         "Copia a fost făcută de o versiune mai nouă a programului (" + manifest.program_version +
                             ", cu modificarea bazei de date " + m + ", pe care această versiune, " + program_version() +
                             ", nu o cunoaște). Actualizați programul, apoi restaurați copia."};
  }
  return std::nullopt;
}


// Sizes and hashes in `m` must be worked out beforehand, for instance with file_sha256(), because
// the manifest is written before any part. Each name in `parts` needs its entry in `m.parts`, or
// at() throws.
std::expected<std::uint64_t, BackupError> write_backup(const fs::path& file, const BackupKey* key, const BackupManifest& m,
                                                       const std::vector<std::pair<std::string, fs::path>>& parts,
                                                       const BackupProgress& report, std::stop_token stop) {
  Writer w;
  if (auto r = w.open(file, key); !r) return std::unexpected(r.error());
  std::string mtext = manifest_json(m).dump();
  if (auto r = w.write(section_head("manifest.json", mtext.size()) + mtext); !r) return std::unexpected(r.error());
  std::uint64_t total = 0, done = 0;
  for (const auto& [pname, _] : parts) total += m.parts.at(pname).size;
  std::vector<char> buf(kChunk);
  for (const auto& [pname, path] : parts) {
    const auto& expect = m.parts.at(pname);
    if (auto r = w.write(section_head(pname, expect.size)); !r) return std::unexpected(r.error());
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(failed("Fișierul " + path.string() + " nu mai poate fi citit."));
    Sha256 h;
    std::uint64_t n = 0;
    // Reads no further than the announced size, so a file that has grown since cannot push extra
    // bytes into the next section.
    while (in && n < expect.size) {
      if (stop.stop_requested()) return std::unexpected(failed("Copia a fost oprită: programul se închide."));
      in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), expect.size - n)));
      auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      h.update(buf.data(), got);
      if (auto r = w.write(buf.data(), got); !r) return std::unexpected(r.error());
      n += got;
      // This stage takes 45 to 85 of the whole bar: 100 bytes done of 200 give 45 + 20 = 65.
      if (report) report(45 + static_cast<int>(total ? 40 * (done + n) / total : 0), "Se scrie copia");
    }
    // The section's head has already promised this size and the manifest this hash, so a file that
    // changed in between cannot be mended here and the whole backup fails.
    if (n != expect.size || h.hexdigest() != expect.sha256)
      return std::unexpected(failed("Fișierul " + path.string() + " s-a schimbat în timpul copierii; copia se reia."));
    done += n;
    // Also covers empty parts, for which the loop above never runs; if all are empty, it reports
    // 85 without dividing by zero.
    if (report) report(45 + static_cast<int>(total ? 40 * done / total : 40), "Se scrie copia");
  }
  if (auto r = w.write(std::string(1, 'E')); !r) return std::unexpected(r.error());
  if (auto r = w.finish(); !r) return std::unexpected(r.error());
  return w.written();
}

// The passphrase matters only for an encrypted file that `key` does not fit. Parts are extracted
// before the last checks are done, so after an error the folder may hold some of them and must not
// be used.
std::expected<BackupManifest, BackupError> read_backup(const fs::path& file, const std::string& passphrase,
                                                       const std::optional<fs::path>& extract_to,
                                                       const BackupProgress& progress, const BackupKey* key) {
  Reader r;
  if (auto o = r.open(file, passphrase, key); !o) return std::unexpected(o.error());
  std::optional<BackupManifest> manifest;
  std::set<std::string> seen;
  std::vector<char> buf(kChunk);
  while (true) {
    char kind = 0;
    if (auto x = r.read(&kind, 1); !x) return std::unexpected(x.error());
    if (kind == 'E') break;
    if (kind != 'S') return std::unexpected(damaged());
    unsigned char lenb[4];
    if (auto x = r.read(lenb, 4); !x) return std::unexpected(x.error());
    auto nlen = static_cast<std::size_t>(get_le(lenb, 4));
    // Bounds the string made on the next line, before safe_part_name() can see the name.
    if (nlen == 0 || nlen > 4096) return std::unexpected(damaged());
    std::string name(nlen, '\0');
    if (auto x = r.read(name.data(), nlen); !x) return std::unexpected(x.error());
    unsigned char sizeb[8];
    if (auto x = r.read(sizeb, 8); !x) return std::unexpected(x.error());
    std::uint64_t size = get_le(sizeb, 8);
    // A repeated name would overwrite the part already extracted and checked, so it is refused.
    if (!safe_part_name(name) || seen.count(name)) return std::unexpected(damaged());
    seen.insert(name);
    if (!manifest) {
      // The manifest is held in memory whole, so its size is limited to 16 MiB before the string
      // is made; later parts go through `buf` and need no such limit.
      if (name != "manifest.json" || size > (16u << 20)) return std::unexpected(damaged());
      std::string text(static_cast<std::size_t>(size), '\0');
      if (auto x = r.read(text.data(), text.size()); !x) return std::unexpected(x.error());
      auto m = manifest_from(text);
      if (!m) return std::unexpected(m.error());
      manifest = *m;
      continue;
    }
    // Every later section must be announced in the manifest with exactly this size, so a part
    // cannot be slipped in.
    auto expect = manifest->parts.find(name);
    if (expect == manifest->parts.end() || expect->second.size != size) return std::unexpected(damaged());
    std::ofstream out;
    if (extract_to) {
      fs::path target = *extract_to / name;
      std::error_code ec;
      // The error is not looked at here: if the folder is missing, opening the file below fails
      // and reports it.
      fs::create_directories(target.parent_path(), ec);
      out.open(target, std::ios::binary | std::ios::trunc);
      if (!out) return std::unexpected(failed("Nu se poate scrie " + target.string() + "."));
    }
    Sha256 h;
    std::uint64_t left = size;
    while (left > 0) {
      auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left, buf.size()));
      if (auto x = r.read(buf.data(), n); !x) return std::unexpected(x.error());
      h.update(buf.data(), n);
      // A failed write leaves the stream in a failed state, which is checked once after close().
      if (extract_to) out.write(buf.data(), static_cast<std::streamsize>(n));
      left -= n;
      // Measured by position in the file, envelope included, since the content's length is not
      // known beforehand.
      if (progress && r.total()) progress(static_cast<int>(100 * r.offset() / r.total()), "Se verifică copia");
    }
    if (h.hexdigest() != expect->second.sha256) return std::unexpected(damaged());
    if (extract_to) {
      // Closing flushes what is still buffered, so a full disc may show only now; the test has to
      // come after it.
      out.close();
      if (!out) return std::unexpected(failed("Nu se poate scrie în " + extract_to->string() + "."));
    }
    if (progress && r.total()) progress(static_cast<int>(100 * r.offset() / r.total()), "Se verifică copia");
  }
  // Reached when the content is nothing but 'E'.
  if (!manifest) return std::unexpected(damaged());
  if (auto x = r.finish(); !x) return std::unexpected(x.error());
  // The loop refused parts the manifest does not name; this refuses a manifest naming parts that
  // never came.
  for (const auto& [name, _] : manifest->parts)
    if (!seen.count(name)) return std::unexpected(damaged());
  manifest->encrypted = r.encrypted();
  return *manifest;
}

std::expected<BackupManifest, BackupError> peek_backup(const fs::path& file, const std::string& passphrase) {
  Reader r;
  if (auto o = r.open(file, passphrase); !o) return std::unexpected(o.error());
  // Works because the first section's name is fixed: kind at 0, name length at 1, name at 5, size
  // at 18.
  unsigned char head[1 + 4 + 13 + 8];
  if (auto x = r.read(head, sizeof head); !x) return std::unexpected(x.error());
  if (head[0] != 'S' || get_le(head + 1, 4) != 13 || std::memcmp(head + 5, "manifest.json", 13) != 0)
    return std::unexpected(damaged());
  std::uint64_t size = get_le(head + 18, 8);
  if (size > (16u << 20)) return std::unexpected(damaged());
  std::string text(static_cast<std::size_t>(size), '\0');
  if (auto x = r.read(text.data(), text.size()); !x) return std::unexpected(x.error());
  auto m = manifest_from(text);
  // Returns without calling finish(), so a file damaged further on still gives its manifest here.
  if (m) m->encrypted = r.encrypted();
  return m;
}

// Needs no passphrase, as the mode byte is in the clear. Modes 1 and 2 both answer true; a file
// shorter than 9 bytes is an error, not false.
std::expected<bool, BackupError> backup_is_encrypted(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[9];
  if (!in || !in.read(head, 9) || std::memcmp(head, kMagic, 8) != 0 || (head[8] != 0 && head[8] != 1 && head[8] != 2))
    return std::unexpected(BackupError{BackupError::Kind::Damaged, "Fișierul ales nu este o copie de siguranță Tarvelin."});
  return head[8] != 0;
}


}  // namespace tarvelin::backup
