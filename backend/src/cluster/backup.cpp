/*
 * Packs a PostgreSQL dump and the stored files into one backup file, and opens, checks and
 * restores such files. The content is a row of sections, a manifest first and a closing 'E' last,
 * and it travels inside an envelope that Writer seals and Reader opens: encrypted chunks when
 * there is a key, plain bytes with a SHA-256 at the end when there is none. create_backup builds
 * the file under a temporary name, reads it back through read_backup and then gives it its final
 * name. For a restore, read_backup extracts into a folder, from which load_dump takes the dump and
 * place_files the stored files.
 */
#include "cluster/backup.hpp"

#include <fcntl.h>
#include <libpq-fe.h>
#include <openssl/evp.h>
#include <signal.h>
#include <sodium.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "cluster/embedded.hpp"
#include "cluster/migrate.hpp"
#include "db/pg.hpp"

#ifndef TARVELIN_VERSION
// Used when the build gives no version. The value goes into each manifest and into the message of
// refuse_newer, but it is not compared with anything: migrations decide whether a copy is too new.
#define TARVELIN_VERSION "0.0.0"
#endif

namespace tarvelin::cluster {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Eight characters with no terminating zero, so this must be handled with sizeof or a length of 8,
// not as a C string. A ninth byte follows it in the file: 0 for plain content, 1 for encrypted.
constexpr char kMagic[8] = {'T', 'A', 'R', 'V', 'B', 'A', 'K', '1'};
// This is part of the file format and not just a buffer size. Reader refuses an encrypted chunk
// holding more than this much plain content, so files written with a larger value would not open
// under the present one.
constexpr std::size_t kChunk = 1 << 16;
constexpr std::uint64_t kMaxMemLimit = 1ull << 30;  // an altered header must not ask for more
// Upper bounds for what Reader::open accepts from a file. The cost values that derive_backup_key
// picks have to stay within them, or the program would refuse its own copies.
constexpr std::uint64_t kMaxOpsLimit = 16;

BackupError failed(std::string message) { return {BackupError::Kind::Failed, std::move(message)}; }
BackupError damaged(std::string why = {}) {
  std::string m = "Fișierul nu este o copie de siguranță întreagă a programului (este trunchiat sau a fost modificat).";
  if (!why.empty()) m += " " + why;
  return {BackupError::Kind::Damaged, m};
}

// Appends the lowest byte first, whatever the machine's own byte order. 65553 is 0x00010011 and is
// written as 11 00 01 00; get_le turns it back into the number.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
void put_u64(std::string& out, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}
// Reads `n` little-endian bytes, at most 8, starting from the highest. For the two bytes 00 01, v
// becomes 1, is then shifted to 256, and the 00 is added, giving 256.
std::uint64_t get_le(const unsigned char* p, int n) {
  std::uint64_t v = 0;
  for (int i = n - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

std::string hex(const unsigned char* p, std::size_t n) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s.push_back(d[p[i] >> 4]);
    s.push_back(d[p[i] & 15]);
  }
  return s;
}

// A running SHA-256 that owns its OpenSSL context. Copying is deleted because two objects holding
// the same pointer would both free it.
struct Sha256 {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  Sha256() { EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx); }
  Sha256(const Sha256&) = delete;
  void update(const void* p, std::size_t n) { EVP_DigestUpdate(ctx, p, n); }
  // Ends the digest. The context takes no more data afterwards, so an object gives one result,
  // through either raw() or hexdigest().
  std::array<unsigned char, 32> raw() {
    std::array<unsigned char, 32> out{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx, out.data(), &len);
    return out;
  }
  std::string hexdigest() {
    auto r = raw();
    return hex(r.data(), r.size());
  }
};

// Hashes the file in chunks, so that a large dump is not held in memory, and leaves the number of
// bytes hashed in `size`. An empty file gives size 0 and the digest of no data.
std::expected<std::string, BackupError> file_sha256(const fs::path& file, std::uint64_t& size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected(failed("Nu se poate citi " + file.string() + "."));
  Sha256 h;
  std::vector<char> buf(kChunk);
  size = 0;
  // The last read usually comes up short and sets end of file, yet its bytes still count. That is
  // why gcount() is used and not the buffer's size.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    auto n = static_cast<std::size_t>(in.gcount());
    h.update(buf.data(), n);
    size += n;
  }
  return h.hexdigest();
}

// Argon2id: the same passphrase, salt, `ops` and `mem` give the same key, which is why the last
// three are stored in the file's header. It takes about `mem` bytes while it runs and answers
// false when they can't be had.
bool key_from_passphrase(unsigned char* key, const std::string& passphrase, const unsigned char* salt,
                         std::uint64_t ops, std::uint64_t mem) {
  return crypto_pwhash(key, crypto_secretstream_xchacha20poly1305_KEYBYTES, passphrase.data(), passphrase.size(), salt,
                       ops, static_cast<std::size_t>(mem), crypto_pwhash_ALG_ARGON2ID13) == 0;
}

// The sealed envelope around the content, written as the content is produced.
class Writer {
 public:
  // Creates the file and writes its header. O_EXCL makes this fail on an existing file instead of
  // writing over it, and mode 0600 keeps it to the owner. If a later step here fails, the
  // destructor closes the descriptor, but the file stays for the caller to remove.
  std::expected<void, BackupError> open(const fs::path& file, const std::optional<BackupKey>& key) {
    fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd_ < 0) return std::unexpected(failed("Nu se poate scrie în " + file.parent_path().string() + ": " + std::strerror(errno) + "."));
    std::string head(kMagic, sizeof kMagic);
    encrypted_ = key.has_value();
    head.push_back(encrypted_ ? 1 : 0);
    if (encrypted_) {
      if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
      if (key->salt.size() != crypto_pwhash_SALTBYTES || key->key.size() != crypto_secretstream_xchacha20poly1305_KEYBYTES)
        return std::unexpected(failed("Cheia copiilor nu este validă; setați din nou parola."));
      unsigned char header[crypto_secretstream_xchacha20poly1305_HEADERBYTES];
      // Draws a fresh random stream header for each file, so one saved key can serve many copies
      // without two of them sharing a key stream.
      crypto_secretstream_xchacha20poly1305_init_push(&state_, header, reinterpret_cast<const unsigned char*>(key->key.data()));
      // Encrypted header after the nine leading bytes: salt (16), ops (8), mem (8), stream header
      // (24), 65 bytes in all. Reader::open reads the fields at these same offsets, so both must
      // change together.
      head += key->salt;
      put_u64(head, key->ops);
      put_u64(head, key->mem);
      head.append(reinterpret_cast<char*>(header), sizeof header);
    } else {
      // The closing digest of a plain copy covers the magic and the flag byte too, and
      // Reader::open feeds the same nine bytes into its own hash.
      plain_hash_.update(head.data(), head.size());
    }
    return raw(head);
  }

  // Collects content until a full chunk is there, so chunk borders don't depend on how the callers
  // cut their writes. 70000 bytes at once send out one chunk of 65536 and leave 4464 in pending_
  // for later writes or for finish().
  std::expected<void, BackupError> write(const void* p, std::size_t n) {
    const char* c = static_cast<const char*>(p);
    pending_.append(c, n);
    while (pending_.size() >= kChunk) {
      if (auto r = flush_chunk(pending_.substr(0, kChunk), false); !r) return r;
      pending_.erase(0, kChunk);
    }
    return {};
  }
  std::expected<void, BackupError> write(const std::string& s) { return write(s.data(), s.size()); }

  // Has to be called once, after the last write: it sends what is still pending and closes the
  // envelope. A file without this step is refused by Reader::finish.
  std::expected<void, BackupError> finish() {
    // Goes out even when nothing is pending. Content of exactly 65536 bytes has already left as an
    // ordinary chunk, and an empty one must then carry the final tag that marks the true end.
    if (auto r = flush_chunk(pending_, true); !r) return r;
    pending_.clear();
    if (!encrypted_) {
      auto digest = plain_hash_.raw();
      if (auto r = raw(std::string(reinterpret_cast<char*>(digest.data()), digest.size())); !r) return r;
    }
    // The bytes must be on the disk before create_backup gives the file its final name, or a power
    // cut could leave a finished name on an unfinished file.
    if (::fsync(fd_) != 0) return std::unexpected(failed(std::string("Copia nu a putut fi scrisă pe disc: ") + std::strerror(errno) + "."));
    if (::close(fd_) != 0) {
      // Forgotten even though close failed: the descriptor number may already belong to another
      // file, which the destructor would otherwise close.
      fd_ = -1;
      return std::unexpected(failed(std::string("Copia nu a putut fi scrisă pe disc: ") + std::strerror(errno) + "."));
    }
    fd_ = -1;
    return {};
  }
  std::uint64_t written() const { return written_; }
  ~Writer() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  // Plain content is hashed and written with no framing. Encrypted content becomes a four-byte
  // length followed by the sealed chunk, which is 17 bytes longer than its plain text: a full
  // chunk has length 65553 and takes 65557 bytes of the file.
  std::expected<void, BackupError> flush_chunk(const std::string& plain, bool final) {
    if (!encrypted_) {
      plain_hash_.update(plain.data(), plain.size());
      return raw(plain);
    }
    std::string out(4 + plain.size() + crypto_secretstream_xchacha20poly1305_ABYTES, '\0');
    unsigned long long clen = 0;
    crypto_secretstream_xchacha20poly1305_push(
        &state_, reinterpret_cast<unsigned char*>(out.data() + 4), &clen,
        reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), nullptr, 0,
        final ? crypto_secretstream_xchacha20poly1305_TAG_FINAL : 0);
    std::string len;
    put_u32(len, static_cast<std::uint32_t>(clen));
    std::memcpy(out.data(), len.data(), 4);
    return raw(out);
  }
  // Writes everything or fails. write(2) may take just part of the bytes or be interrupted by a
  // signal, so the loop goes on from where it stopped; written_ grows when the whole string is
  // out.
  std::expected<void, BackupError> raw(const std::string& bytes) {
    std::size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd_, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(failed(std::string("Copia nu a putut fi scrisă: ") + std::strerror(errno) + "."));
      off += static_cast<std::size_t>(n);
    }
    written_ += bytes.size();
    return {};
  }

  int fd_ = -1;
  bool encrypted_ = false;
  crypto_secretstream_xchacha20poly1305_state state_{};
  Sha256 plain_hash_;
  std::string pending_;
  std::uint64_t written_ = 0;
};

// Opens the envelope and hands out the content; `at_end()` holds only when the file ended where
// its writer ended it.
class Reader {
 public:
  // Checks the header, obtains the key and decrypts the first chunk, so a wrong passphrase shows
  // here and not in the middle of an extraction. `known` is a key the caller already holds; it
  // spares the slow derivation when it belongs to this file.
  std::expected<void, BackupError> open(const fs::path& file, const std::string& passphrase, const BackupKey* known = nullptr) {
    in_.open(file, std::ios::binary);
    if (!in_) return std::unexpected(failed("Fișierul " + file.string() + " nu poate fi citit."));
    std::error_code ec;
    total_ = fs::file_size(file, ec);
    if (ec) return std::unexpected(failed("Fișierul " + file.string() + " nu poate fi citit."));
    char head[9];
    if (!in_.read(head, 9) || std::memcmp(head, kMagic, 8) != 0 || (head[8] != 0 && head[8] != 1))
      return std::unexpected(BackupError{BackupError::Kind::Damaged, "Fișierul ales nu este o copie de siguranță Tarvelin."});
    encrypted_ = head[8] == 1;
    offset_ = 9;
    if (!encrypted_) {
      // The smallest plain file is nine header bytes and a 32-byte digest. Without this check,
      // `total_ - 32 - offset_` in next_chunk would wrap around to a huge unsigned number for a
      // shorter file.
      if (total_ < 9 + 32) return std::unexpected(damaged());
      plain_hash_.update(head, 9);
      return {};
    }
    unsigned char rest[crypto_pwhash_SALTBYTES + 16 + crypto_secretstream_xchacha20poly1305_HEADERBYTES];
    if (!in_.read(reinterpret_cast<char*>(rest), sizeof rest)) return std::unexpected(damaged());
    offset_ += sizeof rest;
    std::uint64_t ops = get_le(rest + crypto_pwhash_SALTBYTES, 8);
    std::uint64_t mem = get_le(rest + crypto_pwhash_SALTBYTES + 8, 8);
    // The costs come from the file and are checked before any work is done with them, since the
    // derivation would take whatever memory and time they ask for.
    if (ops < crypto_pwhash_OPSLIMIT_MIN || ops > kMaxOpsLimit || mem < crypto_pwhash_MEMLIMIT_MIN || mem > kMaxMemLimit)
      return std::unexpected(damaged());
    if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
    unsigned char key[crypto_secretstream_xchacha20poly1305_KEYBYTES];
    // A known key fits only if the salt and both costs equal those in the header. A copy made
    // under another passphrase or another salt falls through to the passphrase, and an empty one
    // is answered with NeedsPassphrase so the caller can ask for it.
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
    int ok = crypto_secretstream_xchacha20poly1305_init_pull(&state_, rest + crypto_pwhash_SALTBYTES + 16, key);
    // The stream state now holds what it needs, so the local copy of the key is wiped.
    // sodium_memzero is used because a plain memset on a variable that is not read again may be
    // optimised away.
    sodium_memzero(key, sizeof key);
    if (ok != 0) return std::unexpected(damaged());
    // The first chunk tells a wrong passphrase from a damaged file: it opens with the right key only.
    auto first = next_chunk();
    if (!first) {
      // first_chunk_read_ separates the two cases. A file that ends before its first chunk is
      // complete, or gives it an impossible length, stays Damaged; a chunk that was read whole but
      // does not open is answered as a wrong passphrase.
      if (first.error().kind == BackupError::Kind::Damaged && !first_chunk_read_)
        return std::unexpected(first.error());
      return std::unexpected(BackupError{BackupError::Kind::WrongPassphrase,
                                         "Parola nu este cea a acestei copii de siguranță. Nu s-a schimbat nimic."});
    }
    return {};
  }

  // Exactly `n` bytes of content, or Damaged.
  std::expected<void, BackupError> read(void* p, std::size_t n) {
    char* out = static_cast<char*>(p);
    // Copies from the current chunk and fetches the next one when it is used up, so a field may
    // lie across a chunk border. The `continue` looks at buf_ again, because a chunk may be empty
    // without being the last.
    while (n > 0) {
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
  std::expected<void, BackupError> finish() {
    if (pos_ != buf_.size()) return std::unexpected(damaged());
    if (encrypted_) {
      // The 'E' may have been the last byte of a full chunk. The final tag then sits in an empty
      // chunk that nobody has asked for yet, so it is fetched here; any content in it means the
      // file goes on past its end mark.
      if (!ended_) {
        if (auto r = next_chunk(); !r) return r;
        if (!buf_.empty() || !ended_) return std::unexpected(damaged());
      }
      // Catches bytes added after the final chunk, which the decryption itself would not look at.
      if (offset_ != total_) return std::unexpected(damaged());
      return {};
    }
    // Here offset_ counts the header and the content handed out, so it must stand exactly at the
    // digest. Content left over after the 'E' section fails this check.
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
  // Replaces buf_ with the next piece of content. After the end it leaves buf_ empty with ended_
  // set and reports no error: read() turns that into Damaged, while finish() expects it.
  std::expected<void, BackupError> next_chunk() {
    buf_.clear();
    pos_ = 0;
    if (ended_) return {};
    if (!encrypted_) {
      // The last 32 bytes are the digest and must not be given out as content. A file of 100 bytes
      // has 100 - 32 - 9 = 59 bytes of content, read here in one go.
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
    // The length is checked before it is used for an allocation. It can't be below the 17 bytes
    // that sealing adds, nor above a full chunk plus those 17.
    if (clen < crypto_secretstream_xchacha20poly1305_ABYTES || clen > kChunk + crypto_secretstream_xchacha20poly1305_ABYTES)
      return std::unexpected(damaged());
    std::string sealed(clen, '\0');
    if (!in_.read(sealed.data(), static_cast<std::streamsize>(clen))) return std::unexpected(damaged());
    first_chunk_read_ = true;
    offset_ += 4 + clen;
    buf_.resize(clen - crypto_secretstream_xchacha20poly1305_ABYTES);
    unsigned long long mlen = 0;
    unsigned char tag = 0;
    // Opening a chunk checks that it is unchanged and in its place in the stream, so chunks that
    // were altered, swapped or left out fail here. Nothing from buf_ is handed out until this has
    // passed.
    if (crypto_secretstream_xchacha20poly1305_pull(&state_, reinterpret_cast<unsigned char*>(buf_.data()), &mlen, &tag,
                                                   reinterpret_cast<const unsigned char*>(sealed.data()), clen, nullptr,
                                                   0) != 0)
      return std::unexpected(BackupError{BackupError::Kind::Damaged, damaged().message});
    buf_.resize(static_cast<std::size_t>(mlen));
    if (tag == crypto_secretstream_xchacha20poly1305_TAG_FINAL) ended_ = true;
    return {};
  }

  std::ifstream in_;
  // offset_ is how far the envelope has been read, framing included, and not how much content
  // callers have taken. finish() compares it with total_, and read_backup derives its percentage
  // from both.
  std::uint64_t total_ = 0, offset_ = 0;
  bool encrypted_ = false, ended_ = false, first_chunk_read_ = false;
  crypto_secretstream_xchacha20poly1305_state state_{};
  Sha256 plain_hash_;
  std::string buf_;
  std::size_t pos_ = 0;
};

// Writes 'S', the name's length in four bytes, the name, and the size in eight. "manifest.json"
// has 13 letters, so its head takes 26 bytes, a layout that peek_backup relies on.
std::string section_head(const std::string& name, std::uint64_t size) {
  std::string h(1, 'S');
  put_u32(h, static_cast<std::uint32_t>(name.size()));
  h += name;
  put_u64(h, size);
  return h;
}

// `encrypted` is left out because the envelope's flag byte already tells it; readers set it from
// there.
json manifest_json(const BackupManifest& m) {
  json parts = json::object();
  for (const auto& [name, p] : m.parts) parts[name] = {{"size", p.size}, {"sha256", p.sha256}};
  return {{"format", 1},
          {"programVersion", m.program_version},
          {"migrations", m.migrations},
          {"createdAt", m.created_at},
          {"localTime", m.local_stamp},
          {"parts", parts}};
}

// Missing text fields become empty and a missing migration list becomes an empty one, but `parts`
// must be an object whose entries each have a size and a digest. A value of the wrong type throws
// inside the block and ends as Damaged.
std::expected<BackupManifest, BackupError> manifest_from(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object() || !j.contains("parts") || !j["parts"].is_object()) return std::unexpected(damaged());
  BackupManifest m;
  try {
    m.program_version = j.value("programVersion", "");
    m.created_at = j.value("createdAt", "");
    m.local_stamp = j.value("localTime", "");
    for (const auto& x : j.value("migrations", json::array())) m.migrations.push_back(x.get<std::string>());
    for (const auto& [name, p] : j["parts"].items())
      m.parts[name] = {p.at("size").get<std::uint64_t>(), p.at("sha256").get<std::string>()};
  } catch (const std::exception&) {
    return std::unexpected(damaged());
  }
  return m;
}

// A part's name as a relative path that stays inside the folder it is extracted to.
bool safe_part_name(const std::string& name) {
  // Looks at each path element, so "files/../x" and "files/" are refused, the first for its "..",
  // the second for the empty element after the slash. An absolute name must be refused because
  // joining it to the extraction folder with `/` would replace that folder.
  if (name.empty() || name.size() > 4096 || name.front() == '/' || name.find('\0') != std::string::npos) return false;
  for (const auto& c : fs::path(name)) {
    auto s = c.string();
    if (s.empty() || s == "." || s == "..") return false;
  }
  return name == "manifest.json" || name == "database.dump" || name.rfind("files/", 0) == 0;
}

// Lists regular files under their name in the backup: "a/b.pdf" in the storage folder becomes
// "files/a/b.pdf". Symbolic links are neither listed nor followed. A folder that does not exist
// gives an empty list, so a program without stored files can still be backed up.
std::vector<std::pair<std::string, fs::path>> stored_files(const fs::path& dir) {
  std::vector<std::pair<std::string, fs::path>> out;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return out;
  for (fs::recursive_directory_iterator it(dir, fs::directory_options::none, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec) || it->is_symlink(ec)) continue;
    std::string rel = fs::relative(it->path(), dir, ec).generic_string();
    if (ec || rel.empty()) continue;
    // A storage write in progress (its temporary file) is not an object yet.
    if (it->path().filename().string().rfind(".", 0) == 0) continue;
    out.emplace_back("files/" + rel, it->path());
  }
  // The order in which a directory is walked is not defined; sorting makes the order of the
  // sections depend on the names alone.
  std::sort(out.begin(), out.end());
  return out;
}

std::string iso_utc(std::chrono::system_clock::time_point t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return b;
}

std::string local_text(std::chrono::system_clock::time_point t, const char* fmt) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char b[64];
  std::strftime(b, sizeof b, fmt, &tm);
  return b;
}

// Runs a PostgreSQL tool to completion with the password (if any) in its environment instead of
// its arguments; answers the tail of what it printed when it fails.
std::expected<void, BackupError> run_tool(const std::string& tool, std::vector<std::string> args, const std::string& conninfo,
                                          const std::string& what) {
  // The connection string is taken apart and put together again without its password, because
  // arguments can be seen in the process list. "@CONN" among `args` marks where the rebuilt string
  // goes.
  std::string password;
  std::string conn = conninfo;
  if (char* err = nullptr; PQconninfoOption* opts = PQconninfoParse(conninfo.c_str(), &err)) {
    std::string rebuilt;
    for (PQconninfoOption* o = opts; o->keyword; ++o) {
      if (!o->val) continue;
      if (std::string(o->keyword) == "password") {
        password = o->val;
        continue;
      }
      // Values are quoted as libpq's keyword form wants them: a quote or backslash gets a
      // backslash before it, so it's becomes 'it\'s' and a value with spaces stays one value.
      std::string v = o->val, q = "'";
      for (char c : v) {
        if (c == '\'' || c == '\\') q.push_back('\\');
        q.push_back(c);
      }
      rebuilt += std::string(o->keyword) + "=" + q + "' ";
    }
    PQconninfoFree(opts);
    conn = rebuilt;
  } else if (err) {
    PQfreemem(err);
  }
  char log_template[] = "/tmp/tarvelin-pgtool-XXXXXX";
  // The tool's output goes to a temporary file whose name is removed at once, so nothing is left
  // in /tmp however this ends. Unlike a pipe, a file can't fill up and stall the tool while the
  // parent waits.
  int log_fd = ::mkstemp(log_template);
  if (log_fd < 0) return std::unexpected(failed("Nu se poate porni " + tool + "."));
  ::unlink(log_template);
  std::vector<std::string> argv = {(postgres_bindir() / tool).string()};
  for (auto& a : args) argv.push_back(a == "@CONN" ? conn : a);
  pid_t pid = ::fork();
  if (pid < 0) {
    ::close(log_fd);
    return std::unexpected(failed("Nu se poate porni " + tool + "."));
  }
  if (pid == 0) {
    ::dup2(log_fd, 1);
    ::dup2(log_fd, 2);
    // The tool gets an empty standard input, so it can't read or wait on the input of this
    // program.
    int devnull = ::open("/dev/null", O_RDONLY);
    if (devnull >= 0) ::dup2(devnull, 0);
    // Set in the child alone, so the parent's environment, and that of tools it starts later,
    // stays without the password.
    if (!password.empty()) ::setenv("PGPASSWORD", password.c_str(), 1);
    std::vector<char*> cargs;
    for (auto& a : argv) cargs.push_back(const_cast<char*>(a.c_str()));
    cargs.push_back(nullptr);
    ::execv(cargs[0], cargs.data());
    ::_exit(127);
  }
  int status = 0;
  // A signal may interrupt the wait before the tool has ended; it is then simply waited for again.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  std::string out;
  // Parent and child share one file offset, which stands at the end of the output by now, so it is
  // moved back before reading. The last 1500 bytes are kept, since tools tend to print the
  // decisive error last.
  if (!ok) {
    ::lseek(log_fd, 0, SEEK_SET);
    char b[4096];
    ssize_t n;
    while ((n = ::read(log_fd, b, sizeof b)) > 0) out.append(b, static_cast<std::size_t>(n));
    if (out.size() > 1500) out = out.substr(out.size() - 1500);
  }
  ::close(log_fd);
  if (!ok) return std::unexpected(failed(what + ": " + out));
  return {};
}

std::string describe(const db::PgError& e) { return e.message + (e.detail.empty() ? "" : " (" + e.detail + ")"); }

}  // namespace

std::string program_version() { return TARVELIN_VERSION; }

// Uses local time, so 24 October 2026 at 10:00 gives "tarvelin-2026-10-24-1000.tbak". The part
// before ".tbak" has 24 characters for a four-digit year, which create_backup counts on when it
// adds a number.
std::string backup_file_name(std::chrono::system_clock::time_point when) {
  return "tarvelin-" + local_text(when, "%Y-%m-%d-%H%M") + ".tbak";
}

// The reverse of backup_file_name, also for numbered names; other names give nullopt. The digits
// are taken as they stand, with no conversion from local time, so the results are good for
// comparing with each other but not with the system clock.
std::optional<std::chrono::sys_seconds> backup_name_time(const std::string& name) {
  int y, mo, d, hm;
  char tail[16] = {0};
  // 29 is the length of the shortest valid name: 9 for "tarvelin-", 15 for date and time, 5 for
  // ".tbak".
  if (name.size() < 29 || name.rfind("tarvelin-", 0) != 0) return std::nullopt;
  // The %15s leaves room in `tail` for the terminating zero. With
  // "tarvelin-2026-10-24-1000-2.tbak", hm is 1000 and tail is "-2.tbak", 7 characters, which
  // passes the test for more than 6.
  if (std::sscanf(name.c_str(), "tarvelin-%4d-%2d-%2d-%4d%15s", &y, &mo, &d, &hm, tail) != 5) return std::nullopt;
  std::string t = tail;
  // "-2" and so on tell apart two backups of one minute.
  if (t != ".tbak" && !(t.size() > 6 && t.front() == '-' && t.ends_with(".tbak"))) return std::nullopt;
  auto ymd = std::chrono::year{y} / std::chrono::month{static_cast<unsigned>(mo)} / std::chrono::day{static_cast<unsigned>(d)};
  // Matching digits are not yet a real time: 30 February fails ok(), and 1060 fails because 1060 %
  // 100 is 60.
  if (!ymd.ok() || hm / 100 > 23 || hm % 100 > 59) return std::nullopt;
  return std::chrono::sys_days{ymd} + std::chrono::hours{hm / 100} + std::chrono::minutes{hm % 100};
}

// Gives names such as "platform/010_roles.sql", the platform group first and each group sorted.
// refuse_newer compares them as text with the names in a manifest, so both need the same form.
std::vector<std::string> known_migrations(const fs::path& sql_dir) {
  std::vector<std::string> out;
  for (const char* group : {"platform", "migrations"}) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(sql_dir / group, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().extension() == ".sql") names.push_back(std::string(group) + "/" + it->path().filename().string());
    std::sort(names.begin(), names.end());
    out.insert(out.end(), names.begin(), names.end());
  }
  return out;
}

// Answers an error when the copy's database has had a migration this program lacks, and nullopt
// otherwise. An older copy passes, as its migrations are among the known ones; load_dump then
// applies the rest. This should be asked before load_dump, which does not check it itself.
std::optional<BackupError> refuse_newer(const BackupManifest& manifest, const fs::path& sql_dir) {
  auto known = known_migrations(sql_dir);
  std::set<std::string> have(known.begin(), known.end());
  for (const auto& m : manifest.migrations) {
    if (!have.count(m))
      return BackupError{BackupError::Kind::NewerRelease,
                         "Copia a fost făcută de o versiune mai nouă a programului (" + manifest.program_version +
                             ", cu modificarea bazei de date " + m + ", pe care această versiune, " + program_version() +
                             ", nu o cunoaște). Actualizați programul, apoi restaurați copia."};
  }
  return std::nullopt;
}

// The custom format is the one load_dump hands to pg_restore; a plain SQL dump would not be
// accepted there.
std::expected<void, BackupError> dump_database(const std::string& conninfo, const fs::path& out) {
  return run_tool("pg_dump", {"--format=custom", "--compress=6", "--file", out.string(), "--dbname", "@CONN"}, conninfo,
                  "Baza de date nu a putut fi copiată");
}

// Makes a new random salt on each call, so the same passphrase gives a different key every time.
// To use one key for several copies, keep the returned value, for example through backup_key_text.
std::expected<BackupKey, BackupError> derive_backup_key(const std::string& passphrase) {
  if (sodium_init() < 0) return std::unexpected(failed("Criptarea nu poate porni."));
  BackupKey k;
  k.salt.resize(crypto_pwhash_SALTBYTES);
  randombytes_buf(k.salt.data(), k.salt.size());
  k.ops = crypto_pwhash_OPSLIMIT_MODERATE;
  k.mem = crypto_pwhash_MEMLIMIT_MODERATE;
  k.key.resize(crypto_secretstream_xchacha20poly1305_KEYBYTES);
  if (!key_from_passphrase(reinterpret_cast<unsigned char*>(k.key.data()), passphrase,
                           reinterpret_cast<const unsigned char*>(k.salt.data()), k.ops, k.mem))
    return std::unexpected(failed("Cheia nu a putut fi calculată din parolă (memorie insuficientă)."));
  return k;
}

// The text holds the key itself and not the passphrase, so it has to be kept as carefully as the
// passphrase would be. Salt and costs go with it because Reader matches them against a file's
// header.
std::string backup_key_text(const BackupKey& key) {
  auto h = [](const std::string& b) { return hex(reinterpret_cast<const unsigned char*>(b.data()), b.size()); };
  return json{{"salt", h(key.salt)}, {"ops", key.ops}, {"mem", key.mem}, {"key", h(key.key)}}.dump();
}

std::optional<BackupKey> backup_key_from_text(const std::string& text) {
  json j = json::parse(text, nullptr, false);
  if (!j.is_object()) return std::nullopt;
  auto unhex = [](const std::string& s) -> std::optional<std::string> {
    if (s.size() % 2) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < s.size(); i += 2) {
      auto v = std::strtoul(s.substr(i, 2).c_str(), nullptr, 16);
      out.push_back(static_cast<char>(v));
    }
    return out;
  };
  try {
    auto salt = unhex(j.at("salt").get<std::string>());
    auto key = unhex(j.at("key").get<std::string>());
    // Writer::open and Reader::open need exactly these lengths, so a saved key that was cut short
    // is answered with nullopt, the same as text that is no JSON object.
    if (!salt || !key || salt->size() != crypto_pwhash_SALTBYTES || key->size() != crypto_secretstream_xchacha20poly1305_KEYBYTES)
      return std::nullopt;
    return BackupKey{*salt, j.at("ops").get<std::uint64_t>(), j.at("mem").get<std::uint64_t>(), *key};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// An empty passphrase means a copy without encryption. Otherwise a key is derived for this one
// copy, which is slow by design; callers that make copies regularly can pass a saved key to the
// other overload.
std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source, const fs::path& folder,
                                                        const std::string& passphrase, const BackupProgress& progress) {
  std::optional<BackupKey> key;
  if (!passphrase.empty()) {
    auto k = derive_backup_key(passphrase);
    if (!k) return std::unexpected(k.error());
    key = std::move(*k);
  }
  return create_backup(source, folder, key, progress);
}

std::expected<BackupWritten, BackupError> create_backup(const BackupSource& source, const fs::path& folder,
                                                        const std::optional<BackupKey>& key, const BackupProgress& progress) {
  auto report = [&](int p, const std::string& s) {
    if (progress) progress(p, s);
  };
  std::error_code ec;
  if (!fs::is_directory(folder, ec))
    return std::unexpected(failed("Dosarul " + folder.string() + " nu există sau nu este un dosar."));
  auto now = std::chrono::system_clock::now();
  std::string name = backup_file_name(now);
  // Two copies in one minute get different names: the first 24 characters are kept and a number is
  // added, giving "tarvelin-2026-10-24-1000-2.tbak", then "-3" and so on.
  for (int n = 2; fs::exists(folder / name, ec); ++n)
    name = backup_file_name(now).substr(0, 24) + "-" + std::to_string(n) + ".tbak";
  // Both temporary names start with a dot, end in ".part" and carry the process id, as in
  // ".tarvelin-2026-10-24-1000-4321.part". The sweep below recognises them by this form, so the
  // two must change together.
  fs::path part = folder / ("." + name.substr(0, name.size() - 5) + "-" + std::to_string(::getpid()) + ".part");
  fs::path dump = folder / ("." + name.substr(0, name.size() - 5) + "-" + std::to_string(::getpid()) + ".dump.part");
  // Removes both temporary files on every return from here on, including the early ones. After
  // success the backup's data remains, because by then it also has its final name.
  struct Cleanup {
    fs::path a, b;
    ~Cleanup() {
      std::error_code e;
      if (!a.empty()) fs::remove(a, e);
      if (!b.empty()) fs::remove(b, e);
    }
  } cleanup{part, dump};

  // What a backup stopped half way left (its process is gone) is removed; others' are left alone.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // From ".tarvelin-2026-10-24-1000-4321.dump.part" the two endings are cut off and the digits
    // after the last dash give process 4321. Signal 0 sends nothing and just asks whether the
    // process exists; ESRCH alone means it is gone, while a process of another user gives EPERM
    // and keeps its files.
    std::string n = it->path().filename().string();
    if (n.rfind(".tarvelin-", 0) != 0 || !n.ends_with(".part")) continue;
    std::string stem = n.substr(0, n.size() - 5);
    if (stem.ends_with(".dump")) stem.resize(stem.size() - 5);
    auto dash = stem.rfind('-');
    long pid = dash == std::string::npos ? 0 : std::strtol(stem.c_str() + dash + 1, nullptr, 10);
    if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      std::error_code e;
      fs::remove(it->path(), e);
    }
  }
  ec.clear();

  report(5, "Se copiază baza de date");
  // The dump is made before the files are listed, so a file stored while the dump was running can
  // still be picked up by the listing.
  if (auto r = dump_database(source.conninfo, dump); !r) return std::unexpected(r.error());

  BackupManifest m;
  m.program_version = program_version();
  m.created_at = iso_utc(now);
  m.local_stamp = local_text(now, "%Y-%m-%d %H:%M");
  m.encrypted = key.has_value();
  {
    // The applied migrations go into the manifest, where refuse_newer can read them without
    // restoring the dump.
    auto conn = db::Connection::open(source.conninfo);
    if (!conn) return std::unexpected(failed("Baza de date nu răspunde: " + conn.error().message));
    auto rows = (*conn)->exec("select name from tarvelin_meta.applied_migrations order by name");
    if (!rows) return std::unexpected(failed("Baza de date nu a putut fi citită: " + describe(rows.error())));
    for (const auto& r : rows->rows)
      if (r[0]) m.migrations.push_back(*r[0]);
  }
  report(40, "Se pregătesc fișierele");
  auto files = stored_files(source.storage_dir);
  {
    // The manifest comes first in the file and must already hold each part's size and digest, so
    // everything is hashed once here and read a second time when it is written.
    std::uint64_t size = 0;
    auto sum = file_sha256(dump, size);
    if (!sum) return std::unexpected(sum.error());
    m.parts["database.dump"] = {size, *sum};
  }
  for (const auto& [pname, path] : files) {
    std::uint64_t size = 0;
    auto sum = file_sha256(path, size);
    if (!sum) return std::unexpected(sum.error());
    m.parts[pname] = {size, *sum};
  }

  Writer w;
  if (auto r = w.open(part, key); !r) return std::unexpected(r.error());
  std::string mtext = manifest_json(m).dump();
  if (auto r = w.write(section_head("manifest.json", mtext.size()) + mtext); !r) return std::unexpected(r.error());

  std::vector<std::pair<std::string, fs::path>> all = {{"database.dump", dump}};
  all.insert(all.end(), files.begin(), files.end());
  std::uint64_t total = 0, done = 0;
  for (const auto& [pname, _] : all) total += m.parts[pname].size;
  std::vector<char> buf(kChunk);
  for (const auto& [pname, path] : all) {
    const auto& expect = m.parts[pname];
    if (auto r = w.write(section_head(pname, expect.size)); !r) return std::unexpected(r.error());
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(failed("Fișierul " + path.string() + " nu mai poate fi citit."));
    Sha256 h;
    std::uint64_t n = 0;
    // Reading stops at the recorded size, so a section never holds more than its head promised,
    // even if the file has grown since.
    while (in && n < expect.size) {
      in.read(buf.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(buf.size(), expect.size - n)));
      auto got = static_cast<std::size_t>(in.gcount());
      if (got == 0) break;
      h.update(buf.data(), got);
      if (auto r = w.write(buf.data(), got); !r) return std::unexpected(r.error());
      n += got;
    }
    // The second reading must match the first. A file that was shortened or rewritten in between
    // would contradict the manifest, so the whole backup is given up.
    if (n != expect.size || h.hexdigest() != expect.sha256)
      return std::unexpected(failed("Fișierul " + path.string() + " s-a schimbat în timpul copierii; copia se reia."));
    done += n;
    // Writing takes the progress from 45 to 85: with 50 of 200 bytes done it reports 45 + 40 * 50
    // / 200 = 55. Without any bytes to write, the division is skipped and 85 is reported.
    report(45 + static_cast<int>(total ? 40 * done / total : 40), "Se scrie copia");
  }
  if (auto r = w.write(std::string(1, 'E')); !r) return std::unexpected(r.error());
  if (auto r = w.finish(); !r) return std::unexpected(r.error());

  report(88, "Se verifică copia");
  // Reads the finished file back from its first byte to its last without extracting it. The key is
  // handed over directly, so no passphrase is needed and nothing is derived again.
  if (auto checked = read_backup(part, "", std::nullopt, {}, key ? &*key : nullptr); !checked)
    return std::unexpected(failed("Copia scrisă nu a trecut verificarea: " + checked.error().message));
  fs::path final_file = folder / name;
  // A name taken meanwhile is never replaced: link(2) fails where rename(2) would overwrite.
  if (::link(part.c_str(), final_file.c_str()) != 0)
    return std::unexpected(failed("Copia nu a putut primi numele " + final_file.string() + ": " + std::strerror(errno) + "."));
  // Both names led to the same data; taking away the temporary one leaves the final one whole.
  fs::remove(part, ec);
  // Syncing the file does not cover its entry in the folder. This makes the new name last through
  // a power cut too.
  if (int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  report(100, "Copia este gata");
  return BackupWritten{final_file, fs::file_size(final_file, ec), m};
}

// Goes through the whole file and compares each part with the manifest; with `extract_to` it also
// writes the parts there. Parts are written before the end of the file has been checked, so after
// an error the folder may hold some of them, and the caller must discard it.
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
    // Name and size come from the file, so they are checked before anything is allocated or
    // written: the name's length here, its form and uniqueness in safe_part_name and `seen`.
    if (nlen == 0 || nlen > 4096) return std::unexpected(damaged());
    std::string name(nlen, '\0');
    if (auto x = r.read(name.data(), nlen); !x) return std::unexpected(x.error());
    unsigned char sizeb[8];
    if (auto x = r.read(sizeb, 8); !x) return std::unexpected(x.error());
    std::uint64_t size = get_le(sizeb, 8);
    if (!safe_part_name(name) || seen.count(name)) return std::unexpected(damaged());
    seen.insert(name);
    // The first section must be the manifest, because all later ones are measured against it. It
    // is held in memory as a whole, hence the limit of 16 MiB, and it is not written to
    // `extract_to`.
    if (!manifest) {
      if (name != "manifest.json" || size > (16u << 20)) return std::unexpected(damaged());
      std::string text(static_cast<std::size_t>(size), '\0');
      if (auto x = r.read(text.data(), text.size()); !x) return std::unexpected(x.error());
      auto m = manifest_from(text);
      if (!m) return std::unexpected(m.error());
      manifest = *m;
      continue;
    }
    auto expect = manifest->parts.find(name);
    // A part the manifest does not list, or lists with another size, ends the reading before a
    // file is created for it.
    if (expect == manifest->parts.end() || expect->second.size != size) return std::unexpected(damaged());
    std::ofstream out;
    if (extract_to) {
      fs::path target = *extract_to / name;
      std::error_code ec;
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
      if (extract_to) out.write(buf.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
    if (h.hexdigest() != expect->second.sha256) return std::unexpected(damaged());
    if (extract_to) {
      // Closing writes out what the stream still buffers, so a full disk may show up only now; the
      // state is tested after it for that reason.
      out.close();
      if (!out) return std::unexpected(failed("Nu se poate scrie în " + extract_to->string() + "."));
    }
    if (progress && r.total()) progress(static_cast<int>(100 * r.offset() / r.total()), "Se verifică copia");
  }
  // Reached with no manifest when the content is nothing but the 'E'.
  if (!manifest) return std::unexpected(damaged());
  if (auto x = r.finish(); !x) return std::unexpected(x.error());
  // The loop refused parts that are not listed; this refuses the opposite, a listed part that
  // never came.
  for (const auto& [name, _] : manifest->parts)
    if (!seen.count(name)) return std::unexpected(damaged());
  manifest->encrypted = r.encrypted();
  return *manifest;
}

// Reads just the manifest, to show what a copy is without going through all of it. What follows is
// not examined, and the digest of a plain copy is not compared, so a good answer here does not
// mean the file is whole; read_backup tells that.
std::expected<BackupManifest, BackupError> peek_backup(const fs::path& file, const std::string& passphrase) {
  Reader r;
  if (auto o = r.open(file, passphrase); !o) return std::unexpected(o.error());
  // The fixed head of the first section: 'S' at 0, the name's length at 1, the 13 letters of
  // "manifest.json" at 5 and the size at 18, 26 bytes together.
  unsigned char head[1 + 4 + 13 + 8];
  if (auto x = r.read(head, sizeof head); !x) return std::unexpected(x.error());
  if (head[0] != 'S' || get_le(head + 1, 4) != 13 || std::memcmp(head + 5, "manifest.json", 13) != 0)
    return std::unexpected(damaged());
  std::uint64_t size = get_le(head + 18, 8);
  if (size > (16u << 20)) return std::unexpected(damaged());
  std::string text(static_cast<std::size_t>(size), '\0');
  if (auto x = r.read(text.data(), text.size()); !x) return std::unexpected(x.error());
  auto m = manifest_from(text);
  if (m) m->encrypted = r.encrypted();
  return m;
}

// Looks at the first nine bytes alone and needs no passphrase, so a caller can tell beforehand
// whether to ask for one.
std::expected<bool, BackupError> backup_is_encrypted(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[9];
  if (!in || !in.read(head, 9) || std::memcmp(head, kMagic, 8) != 0 || (head[8] != 0 && head[8] != 1))
    return std::unexpected(BackupError{BackupError::Kind::Damaged, "Fișierul ales nu este o copie de siguranță Tarvelin."});
  return head[8] == 1;
}

// Fills the database in a fixed order: roles first, because the dump's grants name them, then the
// dump, then the migrations the copy did not have yet. The steps are not one transaction, so after
// an error the database may be half filled and should not be put to use.
std::expected<void, BackupError> load_dump(const std::string& conninfo, const fs::path& dump, const fs::path& sql_dir) {
  {
    auto conn = db::Connection::open(conninfo);
    if (!conn) return std::unexpected(failed("Baza de date nouă nu răspunde: " + conn.error().message));
    std::ifstream in(sql_dir / "platform" / "010_roles.sql", std::ios::binary);
    std::stringstream roles;
    roles << in.rdbuf();
    if (auto r = (*conn)->exec_script(roles.str()); !r)
      return std::unexpected(failed("Rolurile bazei de date nu au putut fi create: " + describe(r.error())));
    // The roles are the cluster's; the privileges are the dump's alone. The file above also
    // grants every new table, sequence and function of public to the request roles: left in
    // place, the restore's objects would get those grants on top of the ones the dump gives
    // (its column rules and revocations among them). The dump brings its own default
    // privileges and schema grants back at its end.
    if (auto r = (*conn)->exec_script(
            "alter default privileges in schema public revoke all on tables from anon, authenticated, service_role;"
            "alter default privileges in schema public revoke all on sequences from anon, authenticated, service_role;"
            "alter default privileges in schema public revoke all on functions from anon, authenticated, service_role;"
            "revoke usage on schema public from anon, authenticated, service_role;");
        !r)
      return std::unexpected(failed("Rolurile bazei de date nu au putut fi create: " + describe(r.error())));
  }
  // Stops at the first error instead of carrying on with a partial restore. With --no-owner, the
  // objects belong to the user who connects and not to the owners named in the dump.
  if (auto r = run_tool("pg_restore", {"--exit-on-error", "--no-owner", "--dbname", "@CONN", dump.string()}, conninfo,
                        "Baza de date nu a putut fi restaurată");
      !r)
    return r;
  auto conn = db::Connection::open(conninfo);
  if (!conn) return std::unexpected(failed("Baza de date restaurată nu răspunde: " + conn.error().message));
  auto applied = apply_migrations(**conn, sql_dir);
  if (!applied) return std::unexpected(failed("Baza de date restaurată nu a putut fi adusă la zi: " + applied.error()));
  // The copy's sessions were signed with secrets that stay behind: everyone signs in again.
  if (auto r = (*conn)->exec_script("delete from auth.refresh_tokens; delete from auth.sessions;"); !r)
    return std::unexpected(failed("Sesiunile vechi nu au putut fi închise: " + describe(r.error())));
  return {};
}

// Moves the extracted "files" folder into place by renaming it, which needs both paths on one
// filesystem and `storage_dir` absent or empty; otherwise the rename fails and the error is
// returned. A copy without stored files has no such folder, so an empty storage folder is made
// instead.
std::expected<void, BackupError> place_files(const fs::path& extracted, const fs::path& storage_dir) {
  std::error_code ec;
  fs::path from = extracted / "files";
  fs::create_directories(storage_dir.parent_path(), ec);
  if (!fs::exists(from, ec)) {
    fs::create_directories(storage_dir, ec);
    if (ec) return std::unexpected(failed("Dosarul fișierelor nu a putut fi creat: " + ec.message()));
    return {};
  }
  fs::rename(from, storage_dir, ec);
  if (ec) return std::unexpected(failed("Fișierele nu au putut fi puse la locul lor: " + ec.message()));
  return {};
}

}  // namespace tarvelin::cluster
