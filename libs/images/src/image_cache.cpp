// The image disk cache: entries are a compact JSON header, a line feed and the payload, in a
// folder named after the image code's version; a key names the source file, the request and
// the CMYK profile setting and is compared on every read.
#include "images/image_cache.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

#include "support/fs.h"
#include "support/numbers.h"
#include "support/utf8.h"

#ifndef QM_IMAGE_SOURCES_VERSION
#define QM_IMAGE_SOURCES_VERSION "unversioned"
#endif

namespace images::image_cache {

namespace {
// These are the published 64-bit FNV-1a offset basis and prime. Folder and entry names are hashed
// with them, so another value would leave all stored entries unfound.
constexpr uint64_t kOffset = 0xcbf29ce484222325ull, kPrime = 0x100000001b3ull;

std::string hex16(uint64_t v) {
  // Sixteen hex digits and the closing zero; the zero padding keeps each name the same length, so
  // 255 becomes 00000000000000ff.
  char b[17];
  std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
  return b;
}
}  // namespace

// Every part is closed with a 0xFF byte, which valid UTF-8 text cannot contain. So the parts "ab",
// "c" and the parts "a", "bc" feed different bytes to the hash.
uint64_t fnv(std::span<const std::string_view> parts) {
  uint64_t h = kOffset;
  for (std::string_view p : parts) {
    for (unsigned char c : p) h = (h ^ c) * kPrime;
    h = (h ^ 0xFF) * kPrime;
  }
  return h;
}

// The result views a literal, not the argument, so it stays valid after the parsed header it was
// looked up for is gone. `get` and `put` both go through this list, so a code has to be added here
// before entries carrying it can be stored or restored.
std::optional<std::string_view> note_code(std::string_view code) {
  if (code == "DOCX029") return "DOCX029";
  if (code == "DOCX030") return "DOCX030";
  return std::nullopt;
}

// The variable is read once, on the first call, and later changes to it have no effect. Unset or
// empty gives a `Disk` without a folder, on which `key` and `get` return nothing and `put` does
// nothing.
Disk Disk::default_disk() {
  static const std::optional<std::filesystem::path> dir = []() -> std::optional<std::filesystem::path> {
    const char* v = std::getenv(std::string(kImageCacheEnv).c_str());
    if (!v || !*v) return std::nullopt;
    // The program version and the revision of the image pipeline's sources, fixed at build time.
    std::string_view sources[] = {QM_IMAGE_SOURCES_VERSION};
    return std::filesystem::path(v) / hex16(fnv(sources));
  }();
  return Disk(dir);
}

// Joins path, size, modification time, request and profile with tabs. A source file that changes
// size or time gets a new key, so its old entry is no longer found rather than being deleted.
std::optional<std::string> Disk::key(const std::filesystem::path& source, std::string_view request) const {
  if (!dir_) return std::nullopt;
  struct stat st {};
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  char when[48];
  // The nanoseconds are padded to nine digits, so 5 ns after second 12 reads 12.000000005 and not
  // 12.5.
  std::snprintf(when, sizeof when, "%lld.%09ld", static_cast<long long>(st.st_mtim.tv_sec), static_cast<long>(st.st_mtim.tv_nsec));
  std::string icc;
  // The key ends up in a JSON header and is compared as text on reading, so only valid UTF-8 is
  // taken in.
  if (const char* v = std::getenv("ORVANEL_CMYK_ICC"); v && support::is_valid_utf8(v)) {
    icc = v;
    // The profile file itself: a profile replaced under the same name makes new keys.
    struct stat ps {};
    if (*v && ::stat(v, &ps) == 0)
      icc += ";" + support::format_int(ps.st_size) + ";" + support::format_int(ps.st_mtim.tv_sec) + "." +
             support::format_int(ps.st_mtim.tv_nsec);
  }
  std::string k = support::path_text(source);
  k += '\t';
  k += support::format_int(st.st_size);
  k += '\t';
  k += when;
  k += '\t';
  k.append(request);
  k += "\ticc=";
  k += icc;
  return k;
}

// Needs `dir_` to be set; the callers test it first. Keys with equal hashes share one file, where
// the later `put` replaces the earlier entry.
std::filesystem::path Disk::entry_path(const std::string& key) const {
  std::string_view parts[] = {key};
  return *dir_ / (hex16(fnv(parts)) + ".bin");
}

// Every failure, from a missing file to a header of the wrong shape, is reported as a plain miss,
// so the caller just does the work again.
std::optional<Entry> Disk::get(const std::string& key) const {
  if (!dir_) return std::nullopt;
  auto bytes = support::read_file(entry_path(key));
  if (!bytes) return std::nullopt;
  // `put` writes the header without indentation and JSON escapes line feeds inside strings, so the
  // first line feed ends the header even when the payload holds more of them.
  auto lf = std::find(bytes->begin(), bytes->end(), uint8_t{'\n'});
  if (lf == bytes->end()) return std::nullopt;
  // The last argument turns exceptions off; a broken header comes back as a discarded value.
  nlohmann::json head = nlohmann::json::parse(bytes->begin(), lf, nullptr, false);
  if (head.is_discarded() || !head.is_object()) return std::nullopt;
  auto k = head.find("key");
  if (k == head.end() || !k->is_string() || k->get_ref<const std::string&>() != key) return std::nullopt;
  std::vector<uint8_t> payload(lf + 1, bytes->end());
  auto kind = head.find("kind");
  if (kind == head.end() || !kind->is_string()) return std::nullopt;
  const std::string& kd = kind->get_ref<const std::string&>();
  if (kd == "converted") {
    Converted c;
    auto notes = head.find("notes"), fallbacks = head.find("fallbacks"), ext = head.find("ext");
    if (notes == head.end() || !notes->is_array() || fallbacks == head.end() || !fallbacks->is_array() ||
        ext == head.end() || !ext->is_string())
      return std::nullopt;
    for (const auto& n : *notes) {
      // The order is name, code, message, as `put` writes it.
      if (!n.is_array() || n.size() < 3 || !n[0].is_string() || !n[1].is_string() || !n[2].is_string()) return std::nullopt;
      auto code = note_code(n[1].get_ref<const std::string&>());
      if (!code) return std::nullopt;
      c.notes.emplace_back(n[0].get<std::string>(), std::string(*code), n[2].get<std::string>());
    }
    for (const auto& f : *fallbacks) {
      if (!f.is_string()) return std::nullopt;
      c.fallbacks.push_back(f.get<std::string>());
    }
    c.ext = ext->get<std::string>();
    c.bytes = std::move(payload);
    return c;
  }
  if (kd == "pdf-page") {
    auto page = head.find("page");
    if (page == head.end() || !page->is_array() || page->size() < 4) return std::nullopt;
    PdfPage p;
    for (size_t i = 0; i < 4; ++i) {
      if (!(*page)[i].is_number()) return std::nullopt;
      p.page[i] = (*page)[i].get<double>();
    }
    auto pages = head.find("pages");
    // `put` writes null for an unknown count. Anything but a non-negative integer leaves `pages`
    // unset, and the entry still counts as a hit.
    if (pages != head.end() && pages->is_number_integer() && (pages->is_number_unsigned() || pages->get<int64_t>() >= 0))
      p.pages = static_cast<uint32_t>(pages->get<uint64_t>() & 0xFFFFFFFFu);
    return p;
  }
  if (kd == "png") return Png{std::move(payload)};
  return std::nullopt;
}

// Storing is best effort: no failure is reported, and the entry is then simply missing at the next
// `get`.
void Disk::put(const std::string& key, const Entry& entry) const {
  if (!dir_) return;
  nlohmann::json head = nlohmann::json::object();
  head["key"] = key;
  const std::vector<uint8_t>* payload = nullptr;
  if (const auto* c = std::get_if<Converted>(&entry)) {
    for (const auto& [name, code, message] : c->notes)
      if (!note_code(code)) return;  // a note a hit could not restore: not stored at all
    head["kind"] = "converted";
    head["ext"] = c->ext;
    head["fallbacks"] = c->fallbacks;
    nlohmann::json notes = nlohmann::json::array();
    for (const auto& [name, code, message] : c->notes) notes.push_back({name, code, message});
    head["notes"] = std::move(notes);
    payload = &c->bytes;
  } else if (const auto* p = std::get_if<PdfPage>(&entry)) {
    head["kind"] = "pdf-page";
    head["page"] = p->page;
    head["pages"] = p->pages ? nlohmann::json(*p->pages) : nlohmann::json(nullptr);
  } else {
    head["kind"] = "png";
    payload = &std::get<Png>(entry).bytes;
  }
  // Without the replace handler, `dump` would throw on a note that is not valid UTF-8. The -1
  // keeps the header on one line, which `get` relies on.
  std::string text = head.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::vector<uint8_t> bytes(text.begin(), text.end());
  bytes.push_back('\n');
  if (payload) bytes.insert(bytes.end(), payload->begin(), payload->end());
  std::error_code ec;
  std::filesystem::create_directories(*dir_, ec);
  if (ec) return;
  // A temporary file of its own (exclusive, unique name), renamed over the entry.
  (void)support::write_file_atomic(entry_path(key), bytes);
}

}  // namespace images::image_cache
