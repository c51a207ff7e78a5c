#include <sys/stat.h>

#include <cstdlib>
#include <ctime>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>

#include "driver/driver.h"
#include "driver/font_config.h"
#include "fonts/faces.h"
#include "fonts/font_map.h"
#include "fonts/folders.h"
#include "fonts/installed.h"
#include "fonts/matching.h"
#include "fonts/metrics.h"
#include "fonts/profiles.h"
#include "fonts/store.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace driver {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSkipped = "font store skipped: ";

std::optional<fs::path> home_folder() {
  const char* home = std::getenv("HOME");
  if (!home) return std::nullopt;
  return fs::path(home);
}

std::string_view trim(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// The whole file as text, or the driver error "{verb} {path}" with the cause.
std::expected<std::string, DriverError> read_config_file(const fs::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes)
    return std::unexpected(DriverError::of("reading " + support::path_text(path)).caused_by(support::error_text(bytes.error())));
  return std::string(bytes->begin(), bytes->end());
}

// The Default source: the root from ORVANEL_FONTS or fonts.toml, the index from fonts.toml.
std::optional<fonts::FontStore> open_default_store(std::vector<std::string>& notes) {
  std::optional<fs::path> home = home_folder();
  FontRootConfig config;
  if (home) {
    if (auto bytes = support::read_file(*home / ".config/orvanel/fonts.toml")) {
      std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
      if (support::is_valid_utf8(text)) config = parse_font_root_config(text, home);
    }
  }
  if (const char* env = std::getenv("ORVANEL_FONTS"); env && *env && support::is_valid_utf8(env))
    config.root = expand_home(env, home);
  if (!config.root) {
    notes.push_back(std::string(kSkipped) + "no font root: set ORVANEL_FONTS or root in ~/.config/orvanel/fonts.toml");
    return std::nullopt;
  }
  auto store = fonts::open_font_store(*config.root, config.index);
  if (!store) {
    notes.push_back(std::string(kSkipped) + store.error());
    return std::nullopt;
  }
  return std::move(*store);
}

std::optional<fs::path> store_lookup(const fonts::FontStore& store, std::string_view name,
                                     const fonts::AliasTable& aliases) {
  return fonts::lookup_font_entry(store.index, name, aliases);
}

}  // namespace

fs::path expand_home(std::string_view value, const std::optional<fs::path>& home) {
  if (value.size() > 1 && value.starts_with("~/") && home) return *home / std::string(value.substr(2));
  return fs::path(std::string(value));
}

FontRootConfig parse_font_root_config(std::string_view text, const std::optional<fs::path>& home) {
  FontRootConfig out;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = trim(line);
    if (line.starts_with('#')) continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = trim(line.substr(0, eq));
    std::string_view value = trim(line.substr(eq + 1));
    while (!value.empty() && value.front() == '"') value.remove_prefix(1);
    while (!value.empty() && value.back() == '"') value.remove_suffix(1);
    if (value.empty()) continue;
    if (key == "root") out.root = expand_home(value, home);
    else if (key == "index") out.index = expand_home(value, home);
  }
  return out;
}

// The faces of the installed fonts and the table of installed font files, kept for the process
// while no installed-font folder changes (and between processes in the installed-font index).
struct detail::InstalledFonts {
  std::shared_ptr<const std::vector<fonts::FontFace>> faces;
  std::shared_ptr<const fonts::FacePathMap> scanned;
  std::shared_ptr<const std::vector<fonts::FaceFacts>> facts;  // what matching asks of each face
  // Width profiles of these faces, measured once for every conversion while the list holds.
  std::shared_ptr<fonts::KeptProfiles> profiles = std::make_shared<fonts::KeptProfiles>();
};

namespace {

using detail::InstalledFonts;

// Whether the process holds an installed-font list (one that may still need checking again).
std::atomic<bool> installed_fonts_kept{false};

std::shared_ptr<const InstalledFonts> installed_fonts() {
  struct Kept {
    std::shared_ptr<const fonts::InstalledFontList> list;
    std::shared_ptr<const InstalledFonts> fonts;
  };
  static std::mutex lock;
  static std::optional<Kept> kept;

  const std::vector<fs::path> dirs = fonts::system_font_dirs();
  std::shared_ptr<const fonts::InstalledFontList> known;
  {
    std::lock_guard guard(lock);
    // Checking the folders costs a stat per folder instead of one per file.
    if (kept && kept->list->dirs == dirs && fonts::installed_fonts_unchanged(*kept->list)) return kept->fonts;
    if (kept) known = kept->list;
  }

  auto list = std::make_shared<const fonts::InstalledFontList>(fonts::installed_fonts(
      dirs, fonts::installed_index_file(), static_cast<int64_t>(::time(nullptr)), known.get()));
  std::lock_guard guard(lock);
  // The same files holding the same faces: the faces, their facts and the measured profiles stay.
  if (kept && kept->list->dirs == dirs && kept->list->listings == list->listings && kept->list->files == list->files &&
      kept->list->scanned == list->scanned) {
    kept->list = std::move(list);
    return kept->fonts;
  }
  auto result = std::make_shared<InstalledFonts>();
  std::vector<fonts::FontFace> faces = list->faces();
  result->scanned = std::make_shared<const fonts::FacePathMap>(list->scanned);
  result->facts = fonts::installed_face_facts(faces);
  result->faces = std::make_shared<const std::vector<fonts::FontFace>>(std::move(faces));
  result->profiles->paths = result->scanned;
  kept = Kept{std::move(list), result};
  installed_fonts_kept.store(true, std::memory_order_release);
  return result;
}

// What a document-fonts folder held when its store was built: the state of every folder and of
// every font file in it. A file written over in place leaves its folder as it was but not itself.
struct FileState {
  uint64_t device = 0, inode = 0, size = 0;
  int64_t mtime_sec = 0, mtime_nsec = 0, ctime_sec = 0, ctime_nsec = 0;
  bool operator==(const FileState&) const = default;
};

struct StoreSnapshot {
  std::vector<fonts::FolderState> folders;
  std::vector<std::pair<fs::path, FileState>> files;
  bool operator==(const StoreSnapshot&) const = default;
};

std::expected<StoreSnapshot, std::error_code> store_snapshot(const fs::path& root) {
  StoreSnapshot out;
  std::vector<fs::path> files;
  uint64_t stamp = 0;
  if (auto walked = fonts::font_folder_stamp(root, files, stamp, &out.folders); !walked)
    return std::unexpected(walked.error());
  out.files.reserve(files.size());
  for (fs::path& file : files) {
    FileState state;  // all zero while the file cannot be read
    struct stat st {};
    if (::stat(file.c_str(), &st) == 0)
      state = {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<uint64_t>(st.st_size),
               st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
    out.files.emplace_back(std::move(file), state);
  }
  return out;
}

// A document-fonts folder's store with what conversions read from its files (each file's faces,
// the measuring faces), kept for the process while the folder holds the same files unchanged:
// converting the document again, or the next document beside the same folder, opens none of
// them again.
class KeptStore {
 public:
  KeptStore(fs::path root, StoreSnapshot snapshot, fonts::FontStore store)
      : root_(std::move(root)), snapshot_(std::move(snapshot)), store_(std::move(store)) {
    // The width profiles of the faces in these files are kept with them, each under its own file.
    auto paths = std::make_shared<std::map<std::string, fs::path>>();
    for (const auto& [file, state] : snapshot_.files) {
      files_.insert(file);
      for (const fonts::FontFace& face : faces(file))
        if (face.postscript_name) paths->try_emplace(fonts::font_name_key(*face.postscript_name), file);
    }
    profiles_->paths = std::move(paths);
  }
  bool holds(const fs::path& root, const StoreSnapshot& snapshot) const { return root == root_ && snapshot == snapshot_; }
  const fonts::FontStore& store() const { return store_; }
  bool has_file(const fs::path& file) const { return files_.contains(file); }
  const std::shared_ptr<fonts::KeptProfiles>& profiles() const { return profiles_; }

  // The faces of a font file of the store; none when it cannot be read.
  const std::vector<fonts::FontFace>& faces(const fs::path& file) {
    std::lock_guard guard(lock_);
    auto [it, fresh] = faces_.try_emplace(file);
    if (fresh)
      if (auto m = mapped(file)) it->second = fonts::read_font_faces(m->bytes());
    return it->second;
  }

  // The measuring face of a PostScript name in a font file of the store; null when it has none.
  std::shared_ptr<const fonts::FaceMetrics> measuring_face(const fs::path& file, const std::string& postscript_name) {
    std::lock_guard guard(lock_);
    auto [it, fresh] = measuring_.try_emplace({file, fonts::font_name_key(postscript_name)});
    if (fresh)
      if (auto m = mapped(file)) it->second = fonts::load_font_face(m, m->bytes(), postscript_name);
    return it->second;
  }

 private:
  std::shared_ptr<const support::MappedFile> mapped(const fs::path& file) {
    auto [it, fresh] = mapped_.try_emplace(file);
    if (fresh)
      if (auto m = support::MappedFile::open(file)) it->second = std::make_shared<const support::MappedFile>(std::move(*m));
    return it->second;
  }

  const fs::path root_;
  const StoreSnapshot snapshot_;
  const fonts::FontStore store_;
  std::set<fs::path> files_;
  std::mutex lock_;
  std::map<fs::path, std::shared_ptr<const support::MappedFile>> mapped_;
  std::map<fs::path, std::vector<fonts::FontFace>> faces_;
  std::map<std::pair<fs::path, std::string>, std::shared_ptr<const fonts::FaceMetrics>> measuring_;
  std::shared_ptr<fonts::KeptProfiles> profiles_ = std::make_shared<fonts::KeptProfiles>();
};

// The store of a document-fonts folder, the kept one while the folder is unchanged. One folder
// is kept: documents converted one after another mostly share theirs.
std::expected<std::shared_ptr<KeptStore>, std::error_code> kept_store(const fs::path& root) {
  static std::mutex lock;
  static std::shared_ptr<KeptStore> kept;
  auto snapshot = store_snapshot(root);
  if (!snapshot) return std::unexpected(snapshot.error());
  {
    std::lock_guard guard(lock);
    if (kept && kept->holds(root, *snapshot)) return kept;
  }
  auto built = fonts::build_font_store(root);
  if (!built) return std::unexpected(built.error());
  // The snapshot was taken before the store was read: a change in between shows next time.
  auto fresh = std::make_shared<KeptStore>(root, std::move(*snapshot), std::move(*built));
  std::lock_guard guard(lock);
  kept = fresh;
  return fresh;
}

}  // namespace

std::expected<void, DriverError> setup_fonts(const DriverOptions& options, const udm::Document& document,
                                             fonts::FontSetup& setup, std::vector<std::string>& notes,
                                             const InstalledFontsWarmUp* warm_up) {
  // The installed fonts, checked against their folders once per conversion.
  auto installed_now = [&] {
    if (warm_up && warm_up->found()) return warm_up->found();
    return installed_fonts();
  };
  // 1. The font map file: the only configuration besides the alias file that can end a
  // conversion.
  if (options.font_map_file) {
    auto text = read_config_file(*options.font_map_file);
    if (!text) return std::unexpected(text.error());
    auto map = fonts::read_font_map(*text);
    if (!map)
      return std::unexpected(DriverError::of("parsing " + support::path_text(*options.font_map_file)).caused_by(map.error()));
    setup.map = std::move(map->map);
    setup.default_latin = std::move(map->default_latin);
    setup.default_east_asia = std::move(map->default_east_asia);
  }

  // 2. The font store, by source.
  std::optional<fonts::FontStore> own_store;
  std::shared_ptr<KeptStore> kept;
  const fonts::FontStore* store = nullptr;
  switch (options.font_source.kind) {
    case FontSource::Kind::None: break;
    case FontSource::Kind::Root: {
      auto found = kept_store(options.font_source.root);
      if (found) {
        kept = std::move(*found);
        store = &kept->store();
      } else {
        notes.push_back(std::string(kSkipped) + support::path_text(options.font_source.root) + ": " +
                        support::error_text(found.error()));
      }
      break;
    }
    case FontSource::Kind::Default:
      own_store = open_default_store(notes);
      if (own_store) store = &*own_store;
      break;
  }

  // 3. What the store knows of the document's fonts.
  std::shared_ptr<const InstalledFonts> fonts_now;
  if (store) {
    fonts::AliasTable aliases;
    if (options.font_aliases_file) {
      auto text = read_config_file(*options.font_aliases_file);
      if (!text) return std::unexpected(text.error());
      auto parsed = fonts::read_font_aliases(*text);
      if (!parsed)
        return std::unexpected(
            DriverError::of("parsing " + support::path_text(*options.font_aliases_file)).caused_by(parsed.error()));
      aliases = std::move(parsed->aliases);
    }
    setup.aliases = aliases;  // the run writer keeps an aliased family's own name

    std::set<std::string> known;
    for (const auto& [key, family] : document.fonts) {
      bool found = store_lookup(*store, family.name, aliases).has_value();
      for (size_t i = 0; !found && i < family.fonts.size(); ++i) {
        const udm::IdmlFont& f = family.fonts[i];
        found = store_lookup(*store, f.name, aliases) ||
                (f.post_script_name && store_lookup(*store, *f.post_script_name, aliases));
      }
      if (found) known.insert(family.name);
    }
    setup.families_in_store = std::move(known);

    // Both modes measure text (line estimates, text boxes, Indent To Here) with the document's
    // own faces where the store has them. Fonts the store lacks are looked up in the installed
    // folders' scan the process keeps (scanning them for every conversion opened every
    // installed font file).
    if (options.system_fonts) fonts_now = installed_now();
    fonts::FontFileMap files =
        fonts::resolve_font_files(store, aliases, document, fonts_now ? fonts_now->scanned.get() : nullptr);
    // The kept store's files give their faces from it rather than being mapped again.
    auto from_kept = [&kept](const fs::path& file, const std::string& name) {
      std::optional<std::shared_ptr<const fonts::FaceMetrics>> face;
      if (kept && kept->has_file(file)) face = kept->measuring_face(file, name);
      return face;
    };
    setup.page_faces = fonts::load_page_mode_faces(document, files, from_kept);
    if (kept && setup.width_profiles) setup.width_profiles->kept_own = kept->profiles();

    if (options.system_fonts) {
      for (const auto& [key, family] : document.fonts) {
        for (const udm::IdmlFont& f : family.fonts) {
          if (!f.post_script_name) continue;
          auto file = store_lookup(*store, *f.post_script_name, aliases);
          if (!file) file = store_lookup(*store, f.name, aliases);
          if (!file) continue;
          const std::string ps_key = fonts::font_name_key(*f.post_script_name);
          auto take = [&](fonts::FontFace face) {
            setup.store_faces.insert_or_assign(ps_key, std::move(face));
            setup.face_paths.insert_or_assign(ps_key, *file);
          };
          if (kept && kept->has_file(*file)) {
            for (const fonts::FontFace& face : kept->faces(*file)) {
              if (!face.postscript_name || fonts::font_name_key(*face.postscript_name) != ps_key) continue;
              take(face);
              break;
            }
            continue;
          }
          auto mapped = support::MappedFile::open(*file);
          if (!mapped) continue;
          for (fonts::FontFace& face : fonts::read_font_faces(mapped->bytes())) {
            if (!face.postscript_name || fonts::font_name_key(*face.postscript_name) != ps_key) continue;
            take(std::move(face));
            break;
          }
        }
      }
    }
  }

  // 4. The installed fonts.
  if (options.system_fonts) {
    if (!fonts_now) fonts_now = installed_now();
    setup.installed_faces = fonts_now->faces;
    setup.installed_facts = fonts_now->facts;
    setup.installed_paths = fonts_now->scanned;
    if (setup.width_profiles) setup.width_profiles->kept = fonts_now->profiles;
  }
  return {};
}

InstalledFontsWarmUp::InstalledFontsWarmUp(const DriverOptions& options, std::function<void()> then) {
  if (!options.system_fonts) return;
  if (installed_fonts_kept.load(std::memory_order_acquire)) {
    // Checking the folders costs a stat each; the read of the document hides it. Without a
    // pooled thread the font set-up checks them itself.
    check_ = support::SharedWorker::try_start_pooled([this] {
      try {
        found_ = installed_fonts();
      } catch (...) {
        // The font set-up checks again and meets the failure itself.
      }
    });
    return;
  }
  try {
    worker_ = std::thread([this, then = std::move(then)] {
      std::shared_ptr<const detail::InstalledFonts> list;
      try {
        list = installed_fonts();
      } catch (...) {
        // The font set-up reads the list again and meets the failure itself.
      }
      {
        std::lock_guard guard(lock_);
        found_ = std::move(list);
        list_read_ = true;
      }
      read_.notify_all();
      if (then) then();
    });
  } catch (const std::system_error&) {
    // No thread to be had: the font set-up reads the list when it needs it.
  }
}

InstalledFontsWarmUp::~InstalledFontsWarmUp() {
  check_.wait();  // before found_, which the check writes, is gone
  if (worker_.joinable()) worker_.join();
}

void InstalledFontsWarmUp::wait() {
  check_.wait();
  if (!worker_.joinable()) return;
  std::unique_lock guard(lock_);
  read_.wait(guard, [&] { return list_read_; });
}

}  // namespace driver
