/*
 * Finds the files behind a document's image links and unpacks the images stored inside the package
 * itself. A link goes through resolve_link, which answers from the LinkCache, then from results a
 * background task left there, and then by searching the disk. LinksLookedUpAhead runs that same
 * search on a worker, and hand_to must be called to bring its results into the cache.
 * extract_embedded_images takes the other route: it collects base64 graphics from the XML parts,
 * writes each to a temporary folder and enters the path in the same cache under an "embedded:"
 * key.
 */
#include "idml/links.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>

#include "idml/page_items.h"
#include "idml/story.h"
#include "package_feed.h"
#include "support/numbers.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/xml.h"

namespace idml {

namespace fs = std::filesystem;

namespace {

// The error_code overload makes a path that cannot be examined, such as one in an unreadable
// folder, count as no file instead of throwing a filesystem error.
bool names_regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

// Whether each folder asked about is a folder, by its native bytes.
using FolderAnswers = std::unordered_map<std::string, bool>;

// Whether the path names a folder; the answer for each folder is kept for the other links of the
// document, which mostly lie in the same few folders.
bool folder_is_there(const fs::path& folder, FolderAnswers& folders) {
  // One try_emplace both finds an earlier answer and reserves the place for a new one, so the disk
  // is asked when the folder is first seen. A folder created later in the run is still reported as
  // missing.
  auto [at, fresh] = folders.try_emplace(folder.native(), false);
  if (fresh) {
    std::error_code ec;
    at->second = fs::is_directory(folder, ec);
  }
  return at->second;
}

// names_regular_file, asking first whether the file's folder is there (a file cannot be where
// its folder is not).
bool names_regular_file(const fs::path& p, FolderAnswers& folders) {
  const fs::path folder = p.parent_path();
  // A bare file name has an empty parent, which is_directory would report as missing, so the file
  // is asked about directly.
  if (folder.empty()) return names_regular_file(p);
  return folder_is_there(folder, folders) && names_regular_file(p);
}

std::string path_bytes(const fs::path& p) { return p.native(); }

// Rejects pieces that would change the folder a path points into, and a NUL, at which the system
// would cut the path short. An empty piece passes, so callers deal with that case themselves.
bool safe_piece(std::string_view piece) {
  return piece != "." && piece != ".." && piece.find('\0') == std::string_view::npos;
}

}  // namespace

// Decodes %XX escapes, so "a%20b" becomes "a b". A percent sign without two hex digits after it is
// copied as it stands, as in "50%" or "%zz".
std::string percent_decode_uri(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int a = support::hex_digit_value(text[i + 1]), b = support::hex_digit_value(text[i + 2]);
      if (a >= 0 && b >= 0) {
        out.push_back(static_cast<char>(a * 16 + b));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  // Decoding is all or nothing: "%FF" would give a lone byte that is not UTF-8, so the whole input
  // comes back with its escapes intact.
  if (!support::is_valid_utf8(out)) return std::string(text);
  return out;
}

// The name is cut at the last slash before it is decoded, so an escaped slash stays within the
// name: "x/b%2Fc.tif" gives "b/c.tif".
std::string link_file_name(std::string_view link) {
  std::string_view name = link;
  if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
  return support::to_nfc(percent_decode_uri(name));
}

// Works on the path's text alone: the Links folder need not exist, and ".." pieces are kept. From
// "/a/./b/doc.idml" it makes "/a/b/Links". There is no result for an empty path, for the root, or
// when a relative path is given and the current folder cannot be read.
std::optional<fs::path> links_folder_of(const fs::path& source) {
  if (source.empty()) return std::nullopt;
  fs::path absolute = source;
  if (absolute.is_relative()) {
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    absolute = cwd / source;
  }
  fs::path cleaned;
  for (const fs::path& piece : absolute)
    if (piece != ".") cleaned /= piece;
  if (!cleaned.has_parent_path() || cleaned.parent_path() == cleaned) return std::nullopt;
  return cleaned.parent_path() / "Links";
}

namespace {

// Where the link's file is on disk, asking about each folder once (`folders`).
LinkLookup look_up_link(const std::string& link, const std::optional<fs::path>& links_folder, FolderAnswers& folders) {
  std::optional<std::string> found;
  // 1. The file name in the Links folder, in each Unicode normalisation (none when there is no
  // such folder).
  if (links_folder && folder_is_there(*links_folder, folders)) {
    std::string_view name = link;
    if (size_t slash = name.rfind('/'); slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string decoded = percent_decode_uri(name);
    std::vector<std::string> candidates;
    // File systems that compare names byte by byte treat composed and decomposed accents as
    // different names, so each form is tried, composed first. A plain ASCII name is the same in
    // all three and is tried once.
    for (std::string c : {support::to_nfc(decoded), decoded, support::to_nfd(decoded)}) {
      // Names that could leave the Links folder are never tried.
      if (c.empty() || c.find('/') != std::string::npos || !safe_piece(c)) continue;
      if (std::find(candidates.begin(), candidates.end(), c) != candidates.end()) continue;
      candidates.push_back(std::move(c));
    }
    for (const std::string& c : candidates) {
      fs::path p = *links_folder / c;
      if (names_regular_file(p, folders)) {
        found = path_bytes(p);
        break;
      }
    }
  }
  // 2. The link's own path, when it is absolute.
  std::string_view rest = link;
  if (rest.size() >= 7 && rest.starts_with("file://")) rest.remove_prefix(7);
  else if (rest.size() >= 5 && rest.starts_with("file:")) rest.remove_prefix(5);
  std::string decoded = percent_decode_uri(rest);
  if (!found && decoded.find('\0') == std::string::npos && fs::path(decoded).is_absolute() &&
      names_regular_file(decoded, folders))
    found = decoded;
  // 3. A relocated project: the path's tail under the IDML's folder or one of its ancestors.
  if (!found && links_folder && links_folder->has_parent_path()) {
    // These are views into `decoded`, which must stay unchanged while they are in use. A leading
    // slash yields an empty first piece: "/a/b.tif" splits into "", "a" and "b.tif".
    std::vector<std::string_view> pieces;
    for (size_t start = 0;;) {
      size_t slash = decoded.find('/', start);
      pieces.emplace_back(std::string_view(decoded).substr(start, slash == std::string::npos ? std::string::npos : slash - start));
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    size_t n = pieces.size();
    // A bare file name has no folder to re-attach, so it is not searched for here.
    if (n >= 2) {
      size_t k = std::min<size_t>(n, 3);
      // Joins the last `count` pieces, or gives nothing if one of them is unusable. For
      // "/x/../img/a.tif" the three-piece tail is dropped because of "..", while "img/a.tif" is
      // still tried.
      auto tail = [&](size_t count) -> std::optional<std::string> {
        std::string t;
        for (size_t i = n - count; i < n; ++i) {
          if (!safe_piece(pieces[i])) return std::nullopt;
          if (i > n - count) t += '/';
          t += pieces[i];
        }
        return t;
      };
      // The longer tail comes first, being the more specific match: "/p/job/img/a.tif" gives
      // "job/img/a.tif", then "img/a.tif". With two pieces, k is already 2 and a second tail would
      // repeat the first.
      std::vector<std::optional<std::string>> tails{tail(k)};
      if (n >= 3) tails.push_back(tail(2));
      fs::path base = links_folder->parent_path();
      // Tries the IDML's own folder and up to four above it, nearest first, with both tails at
      // each level before going up. For "/w/a/b/c/d/x.idml" the last folder tried is "/w".
      for (int level = 0; level < 5 && !found; ++level) {
        for (const auto& t : tails) {
          if (!t) continue;
          std::string_view rel = *t;
          while (rel.starts_with('/')) rel.remove_prefix(1);  // an empty first piece
          // The leading slashes had to go first: joining an absolute path to `base` would discard
          // `base` and search from the root.
          fs::path p = base / fs::path(rel);
          if (names_regular_file(p, folders)) {
            found = path_bytes(p);
            break;
          }
        }
        if (!base.has_parent_path() || base.parent_path() == base) break;
        base = base.parent_path();
      }
      if (found) return {std::move(found), true};
    }
  }
  return {std::move(found), false};
}

}  // namespace

void resolve_link(udm::ImageRef& image, const std::optional<fs::path>& links_folder, LinkCache& cache,
                  std::vector<udm::ModelDiagnostic>& diags) {
  const std::string& link = image.link;
  // A cached miss counts as an answer too, so a missing file is searched for once per distinct
  // link. Returning here also keeps the relocation message to one per link, however many images
  // share it.
  if (auto it = cache.find(link); it != cache.end()) {
    image.resolved_path = it->second;
    return;
  }
  LinkLookup lookup;
  if (auto ahead = cache.ahead.find(link); ahead != cache.ahead.end()) {
    lookup = std::move(ahead->second);
    cache.ahead.erase(ahead);
  } else {
    lookup = look_up_link(link, links_folder, cache.folders);
  }
  if (lookup.relocated)
    push_diag_string(diags, udm::Severity::Info, "IDML020",
                     "link " + link + " not found; resolved to " + support::lossy_utf8(*lookup.found) +
                         " by re-attaching the path tail under the IDML folder (relocated project)");
  // The cache takes its copy before the path is moved into the image; the other way round it would
  // store a moved-from value.
  cache.emplace(link, lookup.found);
  image.resolved_path = std::move(lookup.found);
}

struct LinksLookedUpAhead::State {
  std::vector<std::string> links;
  std::optional<fs::path> links_folder;
  FolderAnswers folders;
  std::unordered_map<std::string, LinkLookup> found;
};

LinksLookedUpAhead::LinksLookedUpAhead(std::vector<std::string> links, const std::optional<fs::path>& links_folder) {
  if (links.empty()) return;
  state_ = std::make_shared<State>();
  state_->links = std::move(links);
  state_->links_folder = links_folder;
  // The task holds a plain pointer to the State, which therefore has to stay alive until the task
  // has ended. The State has its own copies of the links and the folder, so nothing of the
  // caller's is used from the worker.
  task_ = support::SharedWorker::try_start_pooled([state = state_.get()] {
    try {
      for (const std::string& link : state->links)
        if (!state->found.contains(link))
          state->found.emplace(link, look_up_link(link, state->links_folder, state->folders));
    } catch (...) {
      // Out of memory: what was not looked up is looked up when resolved.
    }
  });
  // With no worker to run the task the State is dropped, hand_to then passes nothing on, and
  // resolve_link searches for each link itself.
  if (!task_) state_.reset();
}

void LinksLookedUpAhead::hand_to(LinkCache& cache) {
  // The wait has to come first, since the worker writes `found` and `folders` without a lock.
  // Links already resolved keep their cached answer, as do folders already asked about.
  task_.wait();
  if (!state_) return;
  for (auto& [link, lookup] : state_->found)
    if (!cache.contains(link)) cache.ahead.insert_or_assign(link, std::move(lookup));
  for (const auto& [folder, there] : state_->folders) cache.folders.emplace(folder, there);
  state_.reset();
}

namespace {

void resolve_if_unset(udm::ImageRef& image, const std::optional<fs::path>& links_folder, LinkCache& cache,
                      std::vector<udm::ModelDiagnostic>& diags) {
  if (!image.resolved_path) resolve_link(image, links_folder, cache, diags);
}

void resolve_links_in(std::vector<udm::Block>& blocks, const std::optional<fs::path>& links_folder, LinkCache& cache,
                      std::vector<udm::ModelDiagnostic>& diags, int depth) {
  // Depth grows by one for each table nested in a cell. Blocks beyond the limit keep their links
  // unresolved, which bounds the recursion.
  if (depth > udm::kMaxBlockDepth) return;
  for (udm::Block& b : blocks) {
    if (udm::ImageBlock* img = b.image()) {
      resolve_if_unset(img->image, links_folder, cache, diags);
    } else if (udm::Paragraph* p = b.paragraph()) {
      for (udm::TextRun& r : p->runs) {
        auto* f = std::get_if<udm::content::Frame>(&r.content);
        if (!f) continue;
        if (f->picture) resolve_if_unset(*f->picture, links_folder, cache, diags);
        if (f->frame && f->frame->image) resolve_if_unset(*f->frame->image, links_folder, cache, diags);
      }
    } else if (udm::Table* t = b.table()) {
      for (udm::TableRow& r : t->rows)
        for (udm::TableCell& c : r.cells) resolve_links_in(c.blocks, links_folder, cache, diags, depth + 1);
    }
  }
}

}  // namespace

void resolve_block_links(std::vector<udm::Block>& blocks, const std::optional<fs::path>& links_folder, LinkCache& cache,
                         std::vector<udm::ModelDiagnostic>& diags) {
  resolve_links_in(blocks, links_folder, cache, diags, 0);
}

// Skips whitespace, stops at the first "=", and gives nothing if it meets another character
// outside the alphabet. Empty text decodes to an empty vector, which store_embedded treats as no
// image.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  for (char c : text) {
    int v;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    else if (c == '\t' || c == '\n' || c == '\r' || c == ' ') continue;
    else if (c == '=') break;
    else return std::nullopt;
    // Each character adds six bits, and a byte is taken once eight are waiting. For "TQ==", T is
    // 19 and Q is 16, so acc is 1232 with 12 bits; shifted right by 4 that is 77, "M", and the
    // four bits left over are dropped. Older bits run off the top of acc harmlessly, as the mask
    // keeps just the current byte.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>((acc >> bits) & 0xFF));
    }
  }
  return out;
}

// The result serves as the file extension in store_embedded. Data too short for a signature fails
// that comparison, so even an empty vector ends as "bin".
std::string_view sniff_image_type(const std::vector<uint8_t>& b) {
  auto starts = [&](std::initializer_list<uint8_t> sig) {
    return b.size() >= sig.size() && std::equal(sig.begin(), sig.end(), b.begin());
  };
  if (starts({'%', '!'})) return "eps";
  if (b.size() >= 4) {
    if (starts({'%', 'P', 'D', 'F'})) return "pdf";
    if (starts({'8', 'B', 'P', 'S'})) return "psd";
    if (starts({'I', 'I', '*', 0}) || starts({'M', 'M', 0, '*'})) return "tif";
    if (starts({0xC5, 0xD0, 0xD3, 0xC6})) return "eps";
    if (starts({0x89, 'P', 'N', 'G'})) return "png";
  }
  if (starts({0xFF, 0xD8})) return "jpg";
  return "bin";
}

bool collect_embedded_graphic(const pugi::xml_node& e, std::vector<layout::EmbeddedGraphic>& out) {
  std::string_view ln = support::local_name(e);
  if (!(ln == "Image" || ln == "ImportedPage" || ln == "PDF" || ln == "EPS" || ln == "WMF" || ln == "PICT")) return false;
  // A graphic with a Link child is left to link resolution; what is collected here has its data in
  // Properties/Contents.
  if (support::first_child_named(e, "Link")) return false;
  pugi::xml_node props = support::first_child_named(e, "Properties");
  pugi::xml_node contents = props ? support::first_child_named(props, "Contents") : pugi::xml_node();
  if (!contents) return false;
  layout::EmbeddedGraphic g;
  g.key = "embedded:" + std::string(support::attribute_by_local_name(e, "Self").value_or("?"));
  // The data may be split over several text and CDATA nodes, so they are joined in document order;
  // other nodes, such as comments, are passed over.
  for (pugi::xml_node t = contents.first_child(); t; t = t.next_sibling())
    if (t.type() == pugi::node_pcdata || t.type() == pugi::node_cdata) g.data += t.value();
  out.push_back(std::move(g));
  return true;
}

void collect_embedded_graphics(const pugi::xml_node& root, std::vector<layout::EmbeddedGraphic>& out) {
  collect_embedded_graphic(root, out);
  layout::for_each_descendant(root, [&](const pugi::xml_node& e) { collect_embedded_graphic(e, out); });
}

namespace {

void store_embedded(const layout::EmbeddedGraphic& g, LinkCache& cache, std::shared_ptr<support::TempDir>& folder,
                    std::set<std::string, std::less<>>& stored) {
  // The first graphic with a given key wins within one extraction; later ones are not even
  // decoded.
  if (!stored.insert(g.key).second) return;
  std::optional<std::string> path;
  auto decoded = decode_base64(g.data);
  if (decoded && !decoded->empty()) {
    // Named by a hash of the content: equal images share one file.
    uint64_t h = 0xcbf29ce484222325ull;
    for (uint8_t byte : *decoded) {
      h ^= byte;
      h *= 0x100000001b3ull;
    }
    // Sixteen hex digits, zero-padded, plus the terminating NUL.
    char hash[17];
    std::snprintf(hash, sizeof hash, "%016" PRIx64, h);
    std::string file =
        std::string(hash) + "-" + std::to_string(decoded->size()) + "." + std::string(sniff_image_type(*decoded));
    // The folder is made when the first image needs it. If that fails, the pointer stays empty and
    // the next image tries again.
    if (!folder) {
      auto created = support::TempDir::create("quillmere-embedded");
      if (created) folder = std::make_shared<support::TempDir>(std::move(*created));
    }
    if (folder) {
      fs::path existing = folder->path() / file;
      std::error_code ec;
      // The size on disk is compared as well, so a file cut short is not reused. A failed
      // file_size returns the largest value of its type, which does not match either.
      if (fs::is_regular_file(existing, ec) && fs::file_size(existing, ec) == decoded->size()) {
        path = path_bytes(existing);
      } else if (auto written = folder->write_new_file(file, *decoded)) {
        path = path_bytes(*written);
      }
    }
  }
  // An image that could not be decoded or written is entered without a path, so its key is known
  // in the cache as a miss.
  cache.insert_or_assign(g.key, std::move(path));
}

}  // namespace

void extract_embedded_images(const PackageParts& parts, const std::set<std::string, std::less<>>& searched,
                             LinkCache& cache, std::shared_ptr<support::TempDir>& folder, const EmbeddedByPart& known) {
  std::set<std::string, std::less<>> stored;
  for (const auto& [name, bytes] : parts) {
    if (!name.ends_with(".xml") ||
        !(name.starts_with("Spreads/") || name.starts_with("Stories/") || name.starts_with("MasterSpreads/")))
      continue;
    if (auto k = known.find(name); k != known.end()) {
      for (const layout::EmbeddedGraphic& g : k->second) store_embedded(g, cache, folder, stored);
      continue;
    }
    if (searched.contains(name)) continue;
    // A story no reader took may have been parsed ahead: its text is gone with that parse, which
    // is searched where it is and left for the story's reader (master and running-head stories
    // are read after this).
    if (look_at_story_parsed_ahead(parts, name, [&](const support::ParsedXml& parsed, bool has_contents) {
          // Returning here still counts as having looked at the story, so the outer loop moves on
          // without reading its text. That covers a story refused for its number of cells, which
          // holds an error in place of a tree.
          if (!has_contents || !parsed) return;
          std::vector<layout::EmbeddedGraphic> here;
          collect_embedded_graphics((*parsed)->document_element(), here);
          for (const layout::EmbeddedGraphic& g : here) store_embedded(g, cache, folder, stored);
        }))
      continue;
    auto text = read_part_text(parts, name);
    // A part that is absent or not valid UTF-8 is passed over here without a diagnostic.
    if (!text || !*text) continue;
    // Nor is a story whose cells go beyond the limit parsed: no document shows what it embeds.
    if (!holds_contents(**text) || (name.starts_with("Stories/") && table_beyond_cell_limit(**text))) {
      release_part_text(name);
      continue;
    }
    // `text` must not be used after this call, which may take the part's buffer for the parse or
    // let it go.
    auto doc = parse_part_xml_and_release(name, **text);
    if (!doc) continue;
    std::vector<layout::EmbeddedGraphic> here;
    collect_embedded_graphics((*doc)->document_element(), here);
    for (const layout::EmbeddedGraphic& g : here) store_embedded(g, cache, folder, stored);
  }
}

}  // namespace idml
