/*
 * Lists the fonts found in a set of folders and keeps that list in an index file, so that a later
 * run need not open each font again. installed_fonts drives it: a stored index is parsed, compared
 * with the folders' present state and returned if nothing moved, else it serves as the `known`
 * list from which list_installed_fonts copies files in unchanged folders. A fresh list is then
 * written back. Writer and Reader, with the put_ and get_ pairs, define the stored form, so both
 * sides must change together.
 */
#include "fonts/installed.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <system_error>

#include "support/fs.h"

namespace fonts {
namespace fs = std::filesystem;

namespace {

// A folder changed this close to its listing may change again within the same tick of the
// file system's clock, unseen by its times.
constexpr int64_t kSettledSeconds = 2;

// The version at the end of the magic is raised whenever the stored form or the fields of
// FontFace change.
constexpr std::string_view kIndexMagic = "orvanel installed fonts 1\n";
// 256 MiB, the limit handed to read_file when the index is loaded.
constexpr uint64_t kMaxIndexBytes = uint64_t{256} << 20;

// Uses the later of the two times. With mtime 100 and ctime 103, a listing at 105 is not settled
// (103 + 2 < 105 is false) and one at 106 is. An inode of 0 never counts as settled.
bool settled_at(const FolderState& f, int64_t listed_at) {
  return f.inode != 0 && std::max(f.mtime_sec, f.ctime_sec) + kSettledSeconds < listed_at;
}

const FolderState* state_in(const std::vector<FolderState>& folders, const fs::path& path) {
  for (const FolderState& f : folders)
    if (f.path == path) return &f;
  return nullptr;
}

// 64-bit FNV-1a; the multiplication wraps modulo 2^64, which unsigned arithmetic defines.
uint64_t fnv1a(std::span<const uint8_t> bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) h = (h ^ b) * 1099511628211ull;
  return h;
}

// Appends values without padding or type marks, so the reader has to ask for them in the same
// order.
class Writer {
 public:
  std::vector<uint8_t> out;
  void u64(uint64_t v) {
    // Lowest byte first whatever the machine's byte order: 0x0102 is stored as 02 01 and six zero
    // bytes.
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  void i64(int64_t v) { u64(static_cast<uint64_t>(v)); }
  void u8(uint8_t v) { out.push_back(v); }
  void text(std::string_view s) {
    u64(s.size());
    out.insert(out.end(), s.begin(), s.end());
  }
  // The leading flag byte keeps an absent string apart from an empty one.
  void opt(const std::optional<std::string>& s) {
    u8(s.has_value());
    if (s) text(*s);
  }
  void path(const fs::path& p) { text(p.native()); }
};

// Reads what Writer wrote. Failure is sticky: after the first bad read, later ones give zero or
// empty values, so callers may read a whole record and check once at the end. It only views the
// bytes, which must outlive it.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> bytes) : b_(bytes) {}
  bool ok() const { return ok_; }
  void fail() { ok_ = false; }
  bool done() const { return ok_ && at_ == b_.size(); }
  uint64_t u64() {
    if (!take(8)) return 0;
    uint64_t v = 0;
    // take has already moved at_ past the value, hence the step back by 8.
    for (int i = 0; i < 8; ++i) v |= uint64_t{b_[at_ - 8 + i]} << (8 * i);
    return v;
  }
  int64_t i64() { return static_cast<int64_t>(u64()); }
  uint8_t u8() { return take(1) ? b_[at_ - 1] : 0; }
  bool flag() {
    uint8_t v = u8();
    // Any byte other than 0 or 1 fails the whole read.
    ok_ = ok_ && v <= 1;
    return v == 1;
  }
  std::string text() {
    uint64_t n = u64();
    // The length is checked against the bytes left before the string is allocated, so a damaged
    // length cannot ask for a huge one.
    if (!take(n)) return {};
    return std::string(reinterpret_cast<const char*>(b_.data() + at_ - n), n);
  }
  std::optional<std::string> opt() {
    if (!flag()) return std::nullopt;
    return text();
  }
  fs::path path() { return fs::path(text()); }
  // A count of items of at least `least` bytes each: never more than the bytes left can hold.
  size_t count(size_t least = 1) {
    uint64_t n = u64();
    // Dividing the bytes left, rather than multiplying n, cannot overflow. A failed count returns
    // 0, so the caller's loop does not run.
    if (!ok_ || n > (b_.size() - at_) / least) ok_ = false;
    return ok_ ? static_cast<size_t>(n) : 0;
  }

 private:
  bool take(uint64_t n) {
    // at_ never exceeds the size, so the subtraction cannot wrap, while at_ + n could for a large
    // n.
    if (!ok_ || n > b_.size() - at_) return ok_ = false;
    at_ += n;
    return true;
  }
  std::span<const uint8_t> b_;
  size_t at_ = 0;
  bool ok_ = true;
};

void put_face(Writer& w, const FontFace& f) {
  w.text(f.family);
  w.text(f.subfamily);
  w.opt(f.typographic_family);
  w.opt(f.postscript_name);
  w.u64(f.weight);
  for (uint8_t p : f.panose) w.u8(p);
  w.u8(f.has_hangul);
  w.u8(f.family_class);
}

FontFace get_face(Reader& r) {
  FontFace f;
  f.family = r.text();
  f.subfamily = r.text();
  f.typographic_family = r.opt();
  f.postscript_name = r.opt();
  uint64_t weight = r.u64();
  // Checked before narrowing: 65936 would otherwise pass as weight 400.
  if (weight > 0xFFFF) r.fail();
  f.weight = static_cast<uint16_t>(weight);
  for (uint8_t& p : f.panose) p = r.u8();
  f.has_hangul = r.flag();
  f.family_class = r.u8();
  return f;
}

void put_folder(Writer& w, const FolderState& f) {
  w.path(f.path);
  w.u64(f.device);
  w.u64(f.inode);
  w.i64(f.mtime_sec);
  w.i64(f.mtime_nsec);
  w.i64(f.ctime_sec);
  w.i64(f.ctime_nsec);
}

FolderState get_folder(Reader& r) {
  FolderState f;
  f.path = r.path();
  f.device = r.u64();
  f.inode = r.u64();
  f.mtime_sec = r.i64();
  f.mtime_nsec = r.i64();
  f.ctime_sec = r.i64();
  f.ctime_nsec = r.i64();
  return f;
}

}  // namespace

// Follows the order of the listings, so a file in two readable listings gives its faces twice. A
// listed file that could not be mapped has no entry in `files` and is skipped.
std::vector<FontFace> InstalledFontList::faces() const {
  std::vector<FontFace> out;
  for (const InstalledListing& listing : listings) {
    if (!listing.readable) continue;
    for (const fs::path& file : listing.files)
      if (auto it = files.find(file); it != files.end()) out.insert(out.end(), it->second.faces.begin(), it->second.faces.end());
  }
  return out;
}

// One unreadable listing or one recently changed folder makes the whole list unsettled.
bool InstalledFontList::settled() const {
  return std::all_of(listings.begin(), listings.end(), [](const InstalledListing& l) { return l.readable; }) &&
         std::all_of(folders.begin(), folders.end(), [&](const FolderState& f) { return settled_at(f, listed_at); });
}

// `now` is in seconds, on the same scale as the folder times. It should not run ahead of the
// folder reads, or a change made during the listing could pass as settled.
InstalledFontList list_installed_fonts(const std::vector<fs::path>& dirs, const InstalledFontList* known, int64_t now,
                                       size_t* files_read) {
  InstalledFontList list;
  list.dirs = dirs;
  list.listed_at = now;
  list.listings.resize(dirs.size());
  // All folders are read before any file is considered, because reusable looks up their new states
  // in list.folders.
  for (size_t i = 0; i < dirs.size(); ++i)
    list.listings[i].readable =
        font_folder_stamp(dirs[i], list.listings[i].files, list.listings[i].stamp, &list.folders).has_value();

  // A file is taken from `known` only while its folder is as it was when `known` was listed,
  // and was settled then.
  auto reusable = [&](const fs::path& file) -> const InstalledFontFile* {
    if (!known) return nullptr;
    auto it = known->files.find(file);
    if (it == known->files.end()) return nullptr;
    const FolderState* was = state_in(known->folders, file.parent_path());
    const FolderState* now_state = state_in(list.folders, file.parent_path());
    if (!was || !now_state || !(*was == *now_state) || !settled_at(*was, known->listed_at)) return nullptr;
    return &it->second;
  };
  size_t read = 0;
  PostScriptNames names;
  for (const InstalledListing& listing : list.listings) {
    if (!listing.readable) continue;
    for (const fs::path& file : listing.files) {
      // A file reached through two listings is handled once.
      if (list.files.contains(file)) continue;
      if (const InstalledFontFile* kept = reusable(file)) {
        list.files.emplace(file, *kept);
      } else {
        // Mapped, not read: only the tables the face records need are loaded.
        ++read;
        // The count above includes files that fail to open; those get no entry in `files` or
        // `names`.
        auto mapped = support::MappedFile::open(file);
        if (!mapped) continue;
        list.files.emplace(file, InstalledFontFile{read_font_faces(mapped->bytes()), font_postscript_names(mapped->bytes())});
      }
      names.emplace(file, list.files.at(file).postscript_names);
    }
  }
  for (const fs::path& dir : dirs) scan_font_dir(dir, list.scanned, &names);
  if (files_read) *files_read = read;
  return list;
}

// Looks only at folder states and opens no font. An unsettled list is never reported as unchanged,
// even when all states match, and a folder whose state cannot be had counts as changed.
bool installed_fonts_unchanged(const InstalledFontList& list) {
  return list.settled() && std::all_of(list.folders.begin(), list.folders.end(), [](const FolderState& f) {
           std::optional<FolderState> now = folder_state(f.path);
           return now && *now == f;
         });
}

// Layout: magic, 8-byte checksum of the body, body. Needs one listing for each entry of `dirs`,
// since both are walked by the same index.
std::vector<uint8_t> installed_index_bytes(const InstalledFontList& list) {
  Writer w;
  w.i64(list.listed_at);
  w.u64(list.dirs.size());
  for (size_t i = 0; i < list.dirs.size(); ++i) {
    w.path(list.dirs[i]);
    const InstalledListing& l = list.listings[i];
    w.u8(l.readable);
    w.u64(l.stamp);
    w.u64(l.files.size());
    for (const fs::path& f : l.files) w.path(f);
  }
  w.u64(list.folders.size());
  for (const FolderState& f : list.folders) put_folder(w, f);
  w.u64(list.files.size());
  for (const auto& [path, file] : list.files) {
    w.path(path);
    w.u64(file.faces.size());
    for (const FontFace& f : file.faces) put_face(w, f);
    w.u64(file.postscript_names.size());
    for (const std::string& n : file.postscript_names) w.text(n);
  }
  w.u64(list.scanned.size());
  for (const auto& [key, path] : list.scanned) {
    w.text(key);
    w.path(path);
  }
  std::vector<uint8_t> out(kIndexMagic.begin(), kIndexMagic.end());
  Writer sum;
  sum.u64(fnv1a(w.out));
  out.insert(out.end(), sum.out.begin(), sum.out.end());
  out.insert(out.end(), w.out.begin(), w.out.end());
  return out;
}

// Gives none for a wrong magic, a checksum mismatch, or a body that does not parse exactly to its
// end.
std::optional<InstalledFontList> parse_installed_index(std::span<const uint8_t> bytes) {
  const size_t head = kIndexMagic.size() + 8;
  if (bytes.size() < head || std::memcmp(bytes.data(), kIndexMagic.data(), kIndexMagic.size()) != 0) return std::nullopt;
  Reader sum(bytes.subspan(kIndexMagic.size(), 8));
  std::span<const uint8_t> body = bytes.subspan(head);
  if (sum.u64() != fnv1a(body)) return std::nullopt;

  Reader r(body);
  InstalledFontList list;
  list.listed_at = r.i64();
  // Each loop also stops at the first failed read; the partly filled list is dropped by the final
  // check.
  for (size_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
    list.dirs.push_back(r.path());
    InstalledListing& l = list.listings.emplace_back();
    l.readable = r.flag();
    l.stamp = r.u64();
    for (size_t j = 0, m = r.count(); j < m && r.ok(); ++j) l.files.push_back(r.path());
  }
  for (size_t i = 0, n = r.count(); i < n && r.ok(); ++i) list.folders.push_back(get_folder(r));
  for (size_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
    fs::path path = r.path();
    InstalledFontFile file;
    for (size_t j = 0, m = r.count(); j < m && r.ok(); ++j) file.faces.push_back(get_face(r));
    for (size_t j = 0, m = r.count(); j < m && r.ok(); ++j) file.postscript_names.push_back(r.text());
    list.files.insert_or_assign(std::move(path), std::move(file));
  }
  for (size_t i = 0, n = r.count(); i < n && r.ok(); ++i) {
    // Read in its own statement because the order in which call arguments are evaluated is
    // unspecified, and the key precedes the path.
    std::string key = r.text();
    list.scanned.insert_or_assign(std::move(key), r.path());
  }
  if (!r.done()) return std::nullopt;
  return list;
}

std::optional<fs::path> installed_index_file() {
  auto dir = support::user_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / "installed-fonts.idx";
}

// When the caller gives `known`, the index file is not read, only written.
InstalledFontList installed_fonts(const std::vector<fs::path>& dirs, const std::optional<fs::path>& index_file,
                                  int64_t now, const InstalledFontList* known, size_t* files_read) {
  std::optional<InstalledFontList> stored;
  if (!known && index_file) {
    if (auto bytes = support::read_file(*index_file, kMaxIndexBytes)) stored = parse_installed_index(*bytes);
    // The folders must be the same and in the same order. This return leaves the index file as it
    // is.
    if (stored && stored->dirs == dirs && installed_fonts_unchanged(*stored)) {
      if (files_read) *files_read = 0;
      return std::move(*stored);
    }
    // An outdated index still saves work for the folders that did not change. `known` now points
    // into `stored`, which must live until the listing below is done.
    if (stored) known = &*stored;
  }
  InstalledFontList list = list_installed_fonts(dirs, known, now, files_read);
  if (index_file) {
    // Failing to create the folder or write the index is ignored: the list is still returned, and
    // a later run has to do more of the work again.
    std::error_code ec;
    fs::create_directories(index_file->parent_path(), ec);
    (void)support::write_file_atomic(*index_file, installed_index_bytes(list));
  }
  return list;
}

}  // namespace fonts
