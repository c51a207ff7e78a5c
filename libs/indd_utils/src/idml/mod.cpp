#include "indd/idml/mod.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include "indd/container.h"
#include "indd/idml/attrs.h"
#include "indd/idml/context.h"
#include "indd/idml/designmap.h"
#include "indd/idml/fonts.h"
#include "indd/idml/format.h"
#include "indd/idml/graphic.h"
#include "indd/idml/preferences.h"
#include "indd/idml/spreads.h"
#include "indd/idml/stories.h"
#include "indd/idml/styles.h"
#include "indd/idml/xml.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/part_work.h"
#include "support/unicode.h"
#include "support/worker.h"
#include "support/utf8.h"
#include "support/zip.h"

namespace indd {
namespace {

constexpr uint64_t kU32Limit = 0xFFFFFFFFull;
constexpr size_t kMaxEntries = 65535;

void le16(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
void le32(std::vector<uint8_t>& out, uint32_t v) {
  le16(out, v & 0xFFFF);
  le16(out, v >> 16);
}

InddError too_large() { return InddError::io("package larger than 4 GB"); }

}  // namespace

std::string InddError::display() const {
  switch (kind) {
    case Kind::Io: return text;
    case Kind::NotIndd: return "not an INDD file";
    case Kind::Truncated: return "file truncated: need " + std::to_string(a) + " bytes, got " + std::to_string(b);
    case Kind::UnknownByteOrder: return "unknown byte-order flag " + hex_prefixed(a, 2);
    case Kind::NoTrailer: return "contiguous object at " + hex_prefixed(a) + " has no matching trailer";
    case Kind::Corrupt: return "corrupt database: " + text;
    case Kind::Unsupported: return "not supported yet: " + text;
    case Kind::NoObjectDatabase:
      return "no object database: the page directory is page " + std::to_string(a) + ", but the file has only " +
             std::to_string(b) + " database pages";
  }
  return text;
}

const std::string_view kIdmlContainerXml =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<container version=\"1.0\" xmlns=\"urn:oasis:names:tc:opendocument:xmlns:container\">\n"
    "\t<rootfiles>\n"
    "\t\t<rootfile full-path=\"designmap.xml\" media-type=\"text/xml\">\n"
    "\t\t</rootfile>\n"
    "\t</rootfiles>\n"
    "</container>";

std::expected<void, InddError> StoredZipWriter::add_entry(std::string_view name, std::span<const uint8_t> data) {
  if (data.size() > kU32Limit) return std::unexpected(InddError::io("entry too large"));
  const uint32_t crc = support::crc32(0, data);
  uint64_t start = offset_;
  uint64_t header_end = start + 30 + name.size();
  if (header_end > kU32Limit) return std::unexpected(too_large());
  if (header_end + data.size() > kU32Limit) return std::unexpected(too_large());
  le32(out_, 0x04034B50);
  le16(out_, 20);
  le16(out_, 0x0800);
  le16(out_, 0);
  le16(out_, 0);
  le16(out_, 0x0021);
  le32(out_, crc);
  le32(out_, static_cast<uint32_t>(data.size()));
  le32(out_, static_cast<uint32_t>(data.size()));
  le16(out_, static_cast<uint32_t>(name.size()));
  le16(out_, 0);
  out_.insert(out_.end(), name.begin(), name.end());
  out_.insert(out_.end(), data.begin(), data.end());
  offset_ = header_end + data.size();
  entries_.push_back({std::string(name), crc, static_cast<uint32_t>(data.size()), static_cast<uint32_t>(start)});
  return {};
}

std::expected<std::vector<uint8_t>, InddError> StoredZipWriter::finish() {
  if (entries_.size() > kMaxEntries) return std::unexpected(InddError::io("IDML package has more than 65,535 parts"));
  uint64_t directory = offset_;
  for (const Entry& e : entries_) {
    if (offset_ + 46 + e.name.size() > kU32Limit) return std::unexpected(too_large());
    offset_ += 46 + e.name.size();
    le32(out_, 0x02014B50);
    le16(out_, 20);
    le16(out_, 20);
    le16(out_, 0x0800);
    le16(out_, 0);
    le16(out_, 0);
    le16(out_, 0x0021);
    le32(out_, e.crc);
    le32(out_, e.size);
    le32(out_, e.size);
    le16(out_, static_cast<uint32_t>(e.name.size()));
    for (int i = 0; i < 4; ++i) le16(out_, 0);
    le32(out_, 0);
    le32(out_, e.offset);
    out_.insert(out_.end(), e.name.begin(), e.name.end());
  }
  if (offset_ >= 0xFFFFFFEAull) return std::unexpected(too_large());
  le32(out_, 0x06054B50);
  le16(out_, 0);
  le16(out_, 0);
  le16(out_, static_cast<uint32_t>(entries_.size()));
  le16(out_, static_cast<uint32_t>(entries_.size()));
  le32(out_, static_cast<uint32_t>(offset_ - directory));
  le32(out_, static_cast<uint32_t>(directory));
  le16(out_, 0);
  return std::move(out_);
}

namespace {
constexpr std::string_view kMimetype = "application/vnd.adobe.indesign-idml-package";
}  // namespace

std::expected<std::vector<uint8_t>, InddError> store_idml_package(std::span<const IdmlPartView> parts) {
  // The 16-bit entry counts of the end record cannot say more.
  if (parts.size() + 1 > kMaxEntries) return std::unexpected(InddError::io("IDML package has more than 65,535 parts"));
  // "mimetype" first, then every part in byte order of its path.
  std::vector<IdmlPartView> entries;
  entries.reserve(parts.size() + 1);
  entries.emplace_back("mimetype", std::span(reinterpret_cast<const uint8_t*>(kMimetype.data()), kMimetype.size()));
  entries.insert(entries.end(), parts.begin(), parts.end());
  std::sort(entries.begin() + 1, entries.end(), [](const IdmlPartView& a, const IdmlPartView& b) { return a.first < b.first; });
  StoredZipWriter zip;
  // A local header and a directory entry of each, the bytes, and the end record.
  size_t size = 22;
  for (const auto& [path, bytes] : entries) size += 30 + 46 + 2 * path.size() + bytes.size();
  zip.reserve(size);
  for (const auto& [path, bytes] : entries)
    if (auto added = zip.add_entry(path, bytes); !added) return std::unexpected(added.error());
  return zip.finish();
}

std::string idml_dom_version(const InddDocument& document, uint32_t master_minor) {
  uint32_t major = document.major_version;
  uint32_t minor = master_minor;
  if (document.version_pair && document.version_pair->first == major) minor = document.version_pair->second;
  auto in = [&](std::initializer_list<uint32_t> values) { return std::find(values.begin(), values.end(), minor) != values.end(); };
  if ((major == 9 && in({1, 2})) || (major == 11 && minor == 1) || (major == 14 && minor == 3) ||
      ((major == 17 || major == 18) && in({1, 2, 3, 4})) || (major == 19 && in({1, 2})) || (major == 20 && minor == 1))
    minor = 0;
  else if (major == 16 && in({3, 4}))
    minor = 2;
  else if (major == 20 && minor == 5)
    minor = 4;
  return std::to_string(major) + "." + std::to_string(minor);
}

std::vector<uint8_t> write_idml_tags(const InddDocument& document, std::string_view dom_version) {
  std::vector<std::pair<std::string, const InddXmlTag*>> tags;
  for (const InddXmlTag& tag : document.xml_tags) tags.emplace_back(support::to_lower(tag.name), &tag);
  std::stable_sort(tags.begin(), tags.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  IdmlXmlWriter w;
  w.start_package_root(dom_version, "Tags");
  for (const auto& [lowered, tag] : tags) {
    w.start_element("XMLTag");
    w.attr("Self", "XMLTag/" + escape_self_name(tag->name));
    w.attr("Name", tag->name);
    // Only the named user-interface colours are written.
    if (tag->color)
      if (auto named = ui_color_name(tag->color->red, tag->color->green, tag->color->blue)) {
        w.start_element("Properties");
        w.start_element("TagColor");
        w.attr("type", "enumeration");
        w.content_text(*named);
        w.end_element();
        w.end_element();
      }
    w.end_element();
  }
  return w.finish();
}

std::set<std::string> referenced_swatch_ids(const IdmlParts& parts) {
  std::vector<std::span<const uint8_t>> texts;
  texts.reserve(parts.size());
  for (const auto& [path, bytes] : parts) texts.emplace_back(bytes);
  return referenced_swatch_ids(texts);
}

std::set<std::string> referenced_swatch_ids(std::span<const std::span<const uint8_t>> texts) {
  std::set<std::string> ids;
  for (std::span<const uint8_t> bytes : texts) {
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // One pass over the part: every "/u" is looked at for the kinds' names before it.
    for (size_t slash = text.find("/u"); slash != std::string_view::npos; slash = text.find("/u", slash + 1)) {
      for (std::string_view kind : {"Color", "Gradient", "PastedSmoothShade"}) {
        if (slash <= kind.size() || text.substr(slash - kind.size(), kind.size()) != kind) continue;
        size_t at = slash - kind.size();
        if (text[at - 1] != '"' && text[at - 1] != '>') break;
        size_t end = slash + 2;
        while (end < text.size() && std::isxdigit(static_cast<unsigned char>(text[end]))) ++end;
        if (end == slash + 2 || end >= text.size() || (text[end] != '<' && text[end] != '"')) break;
        ids.emplace(text.substr(at, end - at));
        break;
      }
    }
  }
  return ids;
}

namespace {

// A spread for a share of the spreads' writing: which, and the index of its first page.
struct SpreadJob {
  size_t order;  // its place among all spreads, masters first
  const InddSpread* spread;
  bool master;
  size_t first_page;
};
struct SpreadPart {
  size_t order;
  std::string path;
  std::vector<uint8_t> bytes;
  std::vector<std::string> warnings;
  std::shared_ptr<void> parsed;  // what the parser gave, where the bytes are
};

// What the parser gives for a part just written; nothing without a parser or when it fails (the
// reader then parses the part itself).
std::shared_ptr<void> parse_where_written(const PartParser& parser, std::string_view path,
                                          const std::vector<uint8_t>& bytes) {
  if (!parser) return nullptr;
  try {
    return parser(path, {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  } catch (...) {
    return nullptr;
  }
}

// The warnings a context gave from `before` on, taken out of it.
std::vector<std::string> warnings_since(IdmlWriteContext& worker, size_t before) {
  std::vector<std::string> out(std::make_move_iterator(worker.warnings.begin() + static_cast<ptrdiff_t>(before)),
                               std::make_move_iterator(worker.warnings.end()));
  worker.warnings.resize(before);
  return out;
}

// Writes a share of the spreads, each with the warnings it gave.
std::vector<SpreadPart> write_spread_share(IdmlWriteContext& worker, const std::vector<SpreadJob>& jobs) {
  const std::vector<std::string> page_names = idml_page_names(worker);
  std::vector<SpreadPart> out;
  out.reserve(jobs.size());
  for (const SpreadJob& job : jobs) {
    SpreadPart part;
    part.order = job.order;
    part.path = (job.master ? "MasterSpreads/MasterSpread_u" : "Spreads/Spread_u") + hex_lower(job.spread->uid) + ".xml";
    const size_t before = worker.warnings.size();
    size_t page = job.first_page;
    part.bytes = write_idml_spread(worker, *job.spread, job.master, page, page_names);
    part.warnings = warnings_since(worker, before);
    out.push_back(std::move(part));
  }
  return out;
}

size_t page_item_count(const std::vector<InddPageItem>& items) {
  size_t n = items.size();
  for (const InddPageItem& item : items) n += page_item_count(item.children);
  return n;
}

// Where a spread's items are parted for two halves written side by side: the first item after
// about half of them (nested items counted), leaving at least one on each side; all of them when
// there are fewer than two.
size_t spread_split(const InddSpread& spread) {
  const size_t n = spread.items.size();
  if (n < 2) return n;
  const size_t total = page_item_count(spread.items);
  size_t before = 0, split = 0;
  while (split + 1 < n && 2 * before < total) before += 1 + page_item_count(spread.items[split++].children);
  return std::max<size_t>(split, 1);
}

// The first half of a spread written in two, with the warnings it gave.
struct SpreadHead {
  IdmlXmlWriter writer;
  std::vector<std::string> warnings;
};

// A part written in pieces side by side: the piece written last joins them and parses the part
// where it is joined, so that the part is whole (and its tree made) as soon as its last piece is,
// not once the reading asks for it. A piece that fails joins nothing; its failure is its own.
template <typename Piece, typename Whole>
class PieceJoint {
 public:
  PieceJoint(size_t count, std::function<Whole(std::vector<Piece>&)> join)
      : pieces_(count), left_(count), join_(std::move(join)) {}

  // Each piece's work hands over what it wrote, once.
  void put(size_t i, Piece piece) {
    pieces_[i] = std::move(piece);
    if (left_.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
    std::vector<Piece> all;
    all.reserve(pieces_.size());
    for (std::optional<Piece>& written : pieces_) all.push_back(std::move(*written));
    pieces_.clear();
    whole_ = join_(all);
  }
  // Once the work of every piece has ended without failing.
  Whole take() { return std::move(*whole_); }

 private:
  std::vector<std::optional<Piece>> pieces_;
  std::atomic<size_t> left_;
  std::function<Whole(std::vector<Piece>&)> join_;
  std::optional<Whole> whole_;
};

// The largest spread's two halves; the head's writer holds the spread's opening.
struct SpreadHalf {
  std::optional<SpreadHead> head;
  std::optional<std::pair<SpreadItemsMarkup, std::vector<std::string>>> tail;
};

// A part written off the reading's thread: its bytes, the warnings its writing gave and what the
// parser gave for it, where the bytes are.
struct WrittenPart {
  std::vector<uint8_t> bytes;
  std::vector<std::string> warnings;
  std::shared_ptr<void> parsed;
};

// The swatches of the parts of one share of the writing: those the parts refer to.
std::set<std::string> swatches_of(std::initializer_list<std::span<const uint8_t>> texts) {
  return referenced_swatch_ids(std::span<const std::span<const uint8_t>>(texts.begin(), texts.size()));
}

// Parses each part of a share where it was written; the swatches the parts refer to.
template <typename Parts>
std::set<std::string> parse_share_where_written(const PartParser& parser, Parts& parts) {
  std::vector<std::span<const uint8_t>> texts;
  texts.reserve(parts.size());
  for (auto& part : parts) {
    part.parsed = parse_where_written(parser, part.path, part.bytes);
    texts.emplace_back(part.bytes);
  }
  return referenced_swatch_ids(texts);
}

// Graphic.xml writes the unnamed swatches the other parts refer to, so it waits for the others.
// They are written in shares side by side, each handing over the swatches its parts refer to as
// it ends (a PieceJoint, the share handed over last writing Graphic.xml).
enum GraphicShare : size_t {
  kOwnShare,  // the small parts the reading's thread writes
  kStylesShare,
  kPreferencesShare,
  kSpreadsShare,
  kStoriesShare,
  kLargestSpreadShare,  // when the largest spread is written apart
};
using GraphicJoint = PieceJoint<std::set<std::string>, WrittenPart>;

}  // namespace

namespace {

// The package's parts while most of them are written beside this thread. Preferences.xml, the
// spreads, Styles.xml and the stories are written each with a context of its own (the contexts
// only cache what they look up), taken in turn by kept threads, each going on to the next part
// not yet begun as it is free: this thread, which writes designmap.xml and the small parts
// meanwhile, starts none. Those parts are late: their places in the map are there from the
// start, their bytes come when they are brought in, by this thread, once the package's reading
// asks for them (it writes what no thread has begun by then). Graphic.xml is late too: it writes
// the unnamed swatches the other parts refer to, so it is written once they are all written, by
// the thread that wrote the last of them. The warnings join the context's in the
// package order, so the result does not depend on the threads.
class PartsUnderWay {
 public:
  // `parser`, when set, parses every late part (Styles.xml, the preferences, the spreads, the
  // stories and Graphic.xml) where it is written; what it gives goes to `parsed` when the part is
  // brought in.
  PartsUnderWay(IdmlWriteContext& ctx, const PartParser& parser = {},
                std::map<std::string, std::shared_ptr<void>, std::less<>>* parsed = nullptr)
      : ctx_(ctx), parsed_(parsed) {
    const InddDocument& document = ctx.document;
    // The threads take the parts about in the order the reading asks for them, the longest of
    // those asked for first begun first: Styles.xml (whose writer has its pieces written beside
    // it by the threads that are free), the preferences (their text defaults, their longest
    // share, are collected beside them on the shared worker before the writer needs them), the
    // two halves of the largest spread (Graphic.xml, which the reading asks for next, waits for
    // every part, and that spread takes longest), the other spreads and the stories.
    text_defaults_.emplace(
        queue_part_work([worker = IdmlWriteContext(ctx)] { return collect_preference_text_defaults(worker); }));
    preferences_.emplace(queue_part_work([worker = IdmlWriteContext(ctx), this, parser]() mutable {
      const size_t before = worker.warnings.size();
      WrittenPart out;
      out.bytes = write_idml_preferences(worker, [this] { return text_defaults_->get(); });
      out.warnings = warnings_since(worker, before);
      out.parsed = parse_where_written(parser, kPreferencesPath, out.bytes);
      graphic_->put(kPreferencesShare, swatches_of({out.bytes}));
      return out;
    }));
    // The spreads in two shares: the one with the most page items alone takes about as long as a
    // resource part, so it is written apart from the rest when there is a rest, itself in two
    // halves side by side.
    std::vector<SpreadJob> spread_jobs;
    for (const InddSpread& spread : document.master_spreads) spread_jobs.push_back({spread_jobs.size(), &spread, true, 0});
    size_t first_page = 0;
    for (const InddSpread& spread : document.spreads) {
      spread_jobs.push_back({spread_jobs.size(), &spread, false, first_page});
      first_page += spread.pages.size();
    }
    for (const SpreadJob& job : spread_jobs) late(spread_path(job), Late::Spread);
    std::vector<SpreadJob> largest_spread;
    if (spread_jobs.size() > 1) {
      std::optional<size_t> largest;
      size_t most = 0;
      for (size_t i = 0; i < spread_jobs.size(); ++i) {
        if (spread_jobs[i].master) continue;
        const size_t items = page_item_count(spread_jobs[i].spread->items);
        if (!largest || items > most) {
          largest = i;
          most = items;
        }
      }
      if (largest) {
        largest_spread.push_back(spread_jobs[*largest]);
        spread_jobs.erase(spread_jobs.begin() + static_cast<ptrdiff_t>(*largest));
      }
    }
    // The shares of the writing Graphic.xml waits for: this thread's parts, Styles.xml, the
    // preferences, the spreads (the largest apart) and the stories.
    graphic_ = std::make_shared<GraphicJoint>(
        largest_spread.empty() ? kLargestSpreadShare : kLargestSpreadShare + 1,
        [worker = IdmlWriteContext(ctx), parser](std::vector<std::set<std::string>>& shares) mutable {
          std::set<std::string> swatches;
          for (std::set<std::string>& share : shares) swatches.merge(share);
          WrittenPart part;
          const size_t before = worker.warnings.size();
          part.bytes = write_idml_graphic(worker, std::move(swatches));
          part.warnings = warnings_since(worker, before);
          part.parsed = parse_where_written(parser, "Resources/Graphic.xml", part.bytes);
          return part;
        });
    if (!largest_spread.empty()) {
      largest_ = largest_spread.front();
      const size_t split = spread_split(*largest_->spread);
      const bool halves = split < largest_->spread->items.size();
      largest_joint_ = std::make_shared<PieceJoint<SpreadHalf, SpreadPart>>(
          halves ? 2 : 1, [job = *largest_, parser, graphic = graphic_](std::vector<SpreadHalf>& written) {
            SpreadHead& head = *written[0].head;
            SpreadPart part{job.order, spread_path(job), {}, std::move(head.warnings), nullptr};
            SpreadItemsMarkup rest;
            if (written.size() > 1) {
              auto& [markup, warnings] = *written[1].tail;
              rest = std::move(markup);
              for (std::string& warning : warnings) part.warnings.push_back(std::move(warning));
            }
            part.bytes = finish_idml_spread(head.writer, std::move(rest), part.warnings);
            part.parsed = parse_where_written(parser, part.path, part.bytes);
            graphic->put(kLargestSpreadShare, swatches_of({part.bytes}));
            return part;
          });
      spread_apart_.emplace(queue_part_work(
          [worker = IdmlWriteContext(ctx), job = *largest_, split, joint = largest_joint_]() mutable {
            const std::vector<std::string> page_names = idml_page_names(worker);
            const size_t before = worker.warnings.size();
            size_t page = job.first_page;
            IdmlXmlWriter writer = start_idml_spread(worker, *job.spread, job.master, page, page_names, split);
            joint->put(0, SpreadHalf{SpreadHead{std::move(writer), warnings_since(worker, before)}, std::nullopt});
            return true;
          }));
      if (halves)
        spread_tail_.emplace(queue_part_work(
            [worker = IdmlWriteContext(ctx), job = *largest_, split, joint = largest_joint_]() mutable {
              const size_t before = worker.warnings.size();
              SpreadItemsMarkup markup = write_idml_spread_items(worker, *job.spread, job.master, split);
              joint->put(1, SpreadHalf{std::nullopt, std::pair(std::move(markup), warnings_since(worker, before))});
              return true;
            }));
    }
    spreads_.emplace(queue_part_work(
        [worker = IdmlWriteContext(ctx), jobs = std::move(spread_jobs), parser, graphic = graphic_]() mutable {
          std::vector<SpreadPart> parts = write_spread_share(worker, jobs);
          graphic->put(kSpreadsShare, parse_share_where_written(parser, parts));
          return parts;
        }));
    styles_.emplace(queue_part_work([worker = IdmlWriteContext(ctx), parser, graphic = graphic_]() mutable {
      const size_t before = worker.warnings.size();
      WrittenPart part;
      part.bytes = write_idml_styles(worker);
      part.warnings = warnings_since(worker, before);
      part.parsed = parse_where_written(parser, "Resources/Styles.xml", part.bytes);
      graphic->put(kStylesShare, swatches_of({part.bytes}));
      return part;
    }));
    for (const InddStory& story : document.story_records) late(story_path(story), Late::Story);
    stories_.emplace(queue_part_work([worker = IdmlWriteContext(ctx), parser, graphic = graphic_]() mutable {
      const size_t before = worker.warnings.size();
      StoryParts out;
      for (const InddStory& story : worker.document.story_records)
        out.parts.push_back({story_path(story), write_idml_story_part(worker, story), nullptr});
      out.warnings = warnings_since(worker, before);
      graphic->put(kStoriesShare, parse_share_where_written(parser, out.parts));
      return out;
    }));
    late("Resources/Styles.xml", Late::Styles);
    late(std::string(kPreferencesPath), Late::Preferences);
    late("Resources/Graphic.xml", Late::Graphic);
    {
      std::vector<std::function<void()>> turns;
      turns.push_back(styles_->turn());
      turns.push_back(preferences_->turn());
      turns.push_back(text_defaults_->turn());
      if (spread_apart_) turns.push_back(spread_apart_->turn());
      if (spread_tail_) turns.push_back(spread_tail_->turn());
      turns.push_back(spreads_->turn());
      turns.push_back(stories_->turn());
      take_parts_in_turn(std::move(turns), support::SharedWorker::kPoolSize);
    }

    auto put = [&](std::string path, std::vector<uint8_t> bytes) { parts_.insert_or_assign(std::move(path), std::move(bytes)); };
    put("META-INF/container.xml", {kIdmlContainerXml.begin(), kIdmlContainerXml.end()});
    // The preferences' text defaults (unless a thread has begun them), Fonts.xml and the backing
    // story are written on the shared worker, idle until the reading begins, while this thread
    // writes the designmap, which the reading asks for first.
    PartWork<std::pair<WrittenPart, WrittenPart>> fonts_and_backing(
        [worker = IdmlWriteContext(ctx), text_defaults = text_defaults_->turn()]() mutable {
          text_defaults();
          std::pair<WrittenPart, WrittenPart> out;
          size_t before = worker.warnings.size();
          out.first.bytes = write_idml_fonts(worker);
          out.first.warnings = warnings_since(worker, before);
          before = worker.warnings.size();
          out.second.bytes = write_idml_backing_story(worker);
          out.second.warnings = warnings_since(worker, before);
          return out;
        },
        InTurn{});
    support::SharedWorker::try_start(fonts_and_backing.turn()).detach();
    put("designmap.xml", write_idml_designmap(ctx, ctx.input_file_name));
    auto [fonts, backing] = fonts_and_backing.get();
    put("Resources/Fonts.xml", std::move(fonts.bytes));
    for (std::string& warning : fonts.warnings) ctx.warn(std::move(warning));
    before_styles_ = ctx.warnings.size();
    put("XML/BackingStory.xml", std::move(backing.bytes));
    for (std::string& warning : backing.warnings) ctx.warn(std::move(warning));
    put("XML/Tags.xml", write_idml_tags(document, ctx.dom_version));
    before_spreads_ = ctx.warnings.size();
    std::vector<std::span<const uint8_t>> texts;
    for (auto& [path, bytes] : parts_) {
      entries_.emplace_back(path, &bytes);
      texts.emplace_back(bytes);  // none yet of the late parts
    }
    graphic_->put(kOwnShare, referenced_swatch_ids(texts));
  }
  PartsUnderWay(const PartsUnderWay&) = delete;
  PartsUnderWay& operator=(const PartsUnderWay&) = delete;

  // The parts, those not in yet with no bytes; handed out once. The bytes of a late part are put
  // where it then is (a map's node stays where it is when the node moves to another map).
  IdmlParts take_parts() { return std::move(parts_); }
  // Every part, in path order.
  const std::vector<std::pair<std::string_view, std::vector<uint8_t>*>>& entries() const { return entries_; }
  // The names of the parts not in yet.
  std::vector<std::string> late_names() const {
    std::vector<std::string> names;
    for (const auto& [name, part] : late_)
      if (!part.in) names.push_back(name);
    return names;
  }
  bool all_in() const { return graphic_in_; }

  // Puts the bytes of the part of this name in its place when it is not in yet (and those of
  // parts written with it): waits for it, or writes it when no thread has begun it.
  void bring_in(std::string_view name) {
    auto at = late_.find(name);
    if (at == late_.end() || at->second.in) return;
    switch (at->second.kind) {
      case Late::Styles: bring_in_styles(); break;
      case Late::Preferences: bring_in_preferences(); break;
      case Late::Spread: bring_in_spreads(); break;
      case Late::Story: bring_in_stories(); break;
      case Late::Graphic: bring_in_graphic(); break;
    }
  }

  // Brings in every part not in yet; the context's warnings are then the whole writing's, in the
  // package order.
  void finish() {
    bring_in_graphic();
    std::vector<std::string> warnings;
    warnings.reserve(ctx_.warnings.size() + style_warnings_.size() + preference_warnings_.size() +
                     spread_warnings_.size() + story_warnings_.size());
    auto move_range = [&](std::vector<std::string>& from, size_t begin, size_t end) {
      for (size_t i = begin; i < end; ++i) warnings.push_back(std::move(from[i]));
    };
    move_range(ctx_.warnings, 0, before_styles_);
    move_range(style_warnings_, 0, style_warnings_.size());
    move_range(preference_warnings_, 0, preference_warnings_.size());
    move_range(ctx_.warnings, before_styles_, before_spreads_);
    move_range(spread_warnings_, 0, spread_warnings_.size());
    move_range(story_warnings_, 0, story_warnings_.size());
    move_range(ctx_.warnings, before_spreads_, ctx_.warnings.size());
    ctx_.warnings = std::move(warnings);
  }

 private:
  struct Late {
    enum Kind { Styles, Preferences, Spread, Story, Graphic } kind;
    std::vector<uint8_t>* bytes;
    bool in = false;
  };

  static constexpr std::string_view kPreferencesPath = "Resources/Preferences.xml";

  struct StoryPart {
    std::string path;
    std::vector<uint8_t> bytes;
    std::shared_ptr<void> parsed;  // what the parser gave, where the bytes are
  };
  struct StoryParts {
    std::vector<StoryPart> parts;
    std::vector<std::string> warnings;
  };

  static std::string story_path(const InddStory& story) { return "Stories/Story_u" + hex_lower(story.uid) + ".xml"; }
  static std::string spread_path(const SpreadJob& job) {
    return (job.master ? "MasterSpreads/MasterSpread_u" : "Spreads/Spread_u") + hex_lower(job.spread->uid) + ".xml";
  }
  void late(std::string path, Late::Kind kind) {
    std::vector<uint8_t>& bytes = parts_[path];
    late_.insert_or_assign(std::move(path), Late{kind, &bytes});
  }
  // Puts a late part's bytes in place, moved (they stay where they were parsed), and keeps what
  // the parser gave for it for the reader to take.
  void put_late(std::string_view path, std::vector<uint8_t> bytes, std::shared_ptr<void> parsed) {
    Late& part = late_.find(path)->second;
    *part.bytes = std::move(bytes);
    part.in = true;
    if (parsed_ && parsed) parsed_->insert_or_assign(std::string(path), std::move(parsed));
  }

  void bring_in_styles() {
    if (styles_in_) return;
    WrittenPart part = styles_->get();
    put_late("Resources/Styles.xml", std::move(part.bytes), std::move(part.parsed));
    style_warnings_ = std::move(part.warnings);
    styles_in_ = true;
  }
  void bring_in_preferences() {
    if (preferences_in_) return;
    WrittenPart part = preferences_->get();
    put_late(kPreferencesPath, std::move(part.bytes), std::move(part.parsed));
    preference_warnings_ = std::move(part.warnings);
    preferences_in_ = true;
  }
  void bring_in_spreads() {
    if (spreads_in_) return;
    std::vector<SpreadPart> parts = spreads_->get();
    if (spread_apart_) {
      (void)spread_apart_->get();
      if (spread_tail_) (void)spread_tail_->get();
      parts.push_back(largest_joint_->take());
      std::sort(parts.begin(), parts.end(), [](const SpreadPart& a, const SpreadPart& b) { return a.order < b.order; });
    }
    for (SpreadPart& part : parts) {
      put_late(part.path, std::move(part.bytes), std::move(part.parsed));
      for (std::string& warning : part.warnings) spread_warnings_.push_back(std::move(warning));
    }
    spreads_in_ = true;
  }
  void bring_in_stories() {
    if (stories_in_) return;
    StoryParts stories = stories_->get();
    for (StoryPart& part : stories.parts) put_late(part.path, std::move(part.bytes), std::move(part.parsed));
    story_warnings_ = std::move(stories.warnings);
    stories_in_ = true;
  }
  void bring_in_graphic() {
    if (graphic_in_) return;
    bring_in_styles();
    bring_in_preferences();
    bring_in_spreads();
    bring_in_stories();
    // Every share is in: the last of them wrote the part.
    WrittenPart part = graphic_->take();
    for (std::string& warning : part.warnings) ctx_.warnings.push_back(std::move(warning));
    put_late("Resources/Graphic.xml", std::move(part.bytes), std::move(part.parsed));
    graphic_in_ = true;
  }

  IdmlWriteContext& ctx_;
  std::map<std::string, std::shared_ptr<void>, std::less<>>* parsed_;
  IdmlParts parts_;
  std::vector<std::pair<std::string_view, std::vector<uint8_t>*>> entries_;
  std::map<std::string, Late, std::less<>> late_;
  // Goes after the preferences, whose writing hands it their swatches.
  std::shared_ptr<GraphicJoint> graphic_;
  // The preferences wait for their text defaults: declared after them, they go first.
  std::optional<PartWork<std::optional<TextAttrs>>> text_defaults_;
  std::optional<PartWork<WrittenPart>> preferences_;
  std::optional<SpreadJob> largest_;
  std::shared_ptr<PieceJoint<SpreadHalf, SpreadPart>> largest_joint_;
  std::optional<PartWork<bool>> spread_apart_;
  std::optional<PartWork<bool>> spread_tail_;
  std::optional<PartWork<std::vector<SpreadPart>>> spreads_;
  std::optional<PartWork<WrittenPart>> styles_;
  std::optional<PartWork<StoryParts>> stories_;
  size_t before_styles_ = 0, before_spreads_ = 0;
  std::vector<std::string> style_warnings_, preference_warnings_, spread_warnings_, story_warnings_;
  bool styles_in_ = false, preferences_in_ = false, spreads_in_ = false, stories_in_ = false, graphic_in_ = false;
};

}  // namespace

// What an INDD file's conversion keeps while its late parts are written: the model they are
// written from, the reader it was read with, and the package stored from the parts. Members go
// last first: the package's storing (waited for), the parts' writing (waited for, or let go of
// when not begun), then the writing's context, which only caches what it looked up in the model,
// before the model.
struct PackageUnderWay {
  std::optional<ReaderContext> reader;
  std::optional<InddDocument> document;
  std::optional<IdmlWriteContext> ctx;
  std::optional<PartsUnderWay> parts;
  std::vector<std::string> writing_warnings;  // once every part is in
  std::map<std::string, std::shared_ptr<void>, std::less<>> parsed;  // what the parser gave, by part
  std::optional<PartWork<std::expected<std::vector<uint8_t>, InddError>>> stored;

  // Once every part is in (they are brought in when not): the package is stored beside the
  // caller. The model, its reader's object cache and the writing's context stay until the
  // package is given (let_go_of_model).
  void finish_writing() {
    if (!parts) return;
    parts->finish();
    std::vector<IdmlPartView> entries;
    entries.reserve(parts->entries().size());
    for (const auto& [path, bytes] : parts->entries()) entries.emplace_back(path, *bytes);
    stored.emplace(start_part_work([entries = std::move(entries)] { return store_idml_package(entries); }));
    writing_warnings = std::move(ctx->warnings);
    parts.reset();
  }

  // Lets go of the model, its reader's object cache and the writing's context on a pooled thread
  // when one is free, else here. Not sooner: most of what they hold was allocated on the
  // caller's thread, and freeing it beside the caller while the caller reads the parts makes
  // the caller's own allocations wait for the allocator (the layout's reading took twice as
  // long); by the time the package is given, the reading is done.
  void let_go_of_model() {
    if (!document) return;
    struct LetGo {
      std::optional<ReaderContext> reader;
      InddDocument document;
      IdmlWriteContext writing;  // goes first
    };
    support::let_go_beside(LetGo{std::move(reader), std::move(*document), std::move(*ctx)});
    ctx.reset();
    document.reset();
    reader.reset();
  }
};

std::shared_ptr<void> InddToIdmlOutput::take_parsed(std::string_view name) {
  if (!under_way) return nullptr;
  auto at = under_way->parsed.find(name);
  if (at == under_way->parsed.end()) return nullptr;
  std::shared_ptr<void> out = std::move(at->second);
  under_way->parsed.erase(at);
  return out;
}

void InddToIdmlOutput::bring_in(std::string_view name) {
  if (!under_way || !under_way->parts) return;
  under_way->parts->bring_in(name);
  if (under_way->parts->all_in()) under_way->finish_writing();
}

std::expected<std::vector<uint8_t>, InddError> InddToIdmlOutput::finish_package() {
  if (!under_way) return std::unexpected(InddError::io("the package was handed out already"));
  under_way->finish_writing();
  under_way->let_go_of_model();
  for (std::string& warning : under_way->writing_warnings) warnings.push_back(std::move(warning));
  late_parts.clear();
  auto package = under_way->stored->get();
  under_way.reset();
  return package;
}

std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name,
                                                        bool keep_parts, const PartParser& parser) {
  auto opened = InddDatabase::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  // The kept threads are woken now, so that they are up when the model is read and the parts
  // are given to them (a sleeping thread is woken a tenth of a millisecond after it is asked).
  support::SharedWorker::wake_pool_ahead();
  // The XMP packet past the database is found and read beside the model's reading, which does
  // not look at it; what it says goes to the document once the document is read.
  const uint64_t database_end = uint64_t{opened->master.page_count} * kPageSize;
  auto xmp = start_part_work(
      [bytes, database_end, big_endian = opened->database.big_endian != 0]() -> std::optional<XmpPacketValues> {
        auto packet = find_xmp_packet(bytes, database_end, big_endian);
        if (!packet) return std::nullopt;
        // Read where it lies: the values taken from it are mended as they are taken.
        return read_xmp_packet({reinterpret_cast<const char*>(packet->data()), packet->size()});
      },
      /*own_thread=*/false);
  ReaderContext reader(opened->database);
  auto document = read_indd_document(reader, opened->master.major_version, opened->master.minor_version);
  if (!document) return std::unexpected(document.error());
  if (std::optional<XmpPacketValues> values = xmp.get()) apply_xmp_values(*document, std::move(*values));
  std::string dom_version = idml_dom_version(*document, opened->master.minor_version);
  return write_idml_package(std::move(*document), std::move(dom_version), std::string(document_name), keep_parts, parser,
                            std::move(reader));
}

std::expected<InddToIdmlOutput, InddError> write_idml_package(InddDocument document, std::string dom_version,
                                                              std::string document_name, bool keep_parts,
                                                              const PartParser& parser,
                                                              std::optional<ReaderContext> reader) {
  auto w = std::make_shared<PackageUnderWay>();
  w->reader = std::move(reader);
  InddToIdmlOutput out;
  out.warnings = document.warnings;
  out.notes = document.notes;
  for (uint32_t uid : document.kept_unshown_stories) out.kept_unshown_stories.push_back("u" + hex_lower(uid));
  w->document.emplace(std::move(document));
  w->ctx.emplace(make_write_context(*w->document, std::move(dom_version), std::move(document_name)));
  w->parts.emplace(*w->ctx, keep_parts ? parser : PartParser(), &w->parsed);
  out.late_parts = w->parts->late_names();
  out.parts = w->parts->take_parts();
  out.under_way = w;
  if (!keep_parts) {
    auto package = out.finish_package();
    if (!package) return std::unexpected(package.error());
    out.package = std::move(*package);
    out.parts.clear();
    return out;
  }
  out.parts.emplace("mimetype", std::vector<uint8_t>(kMimetype.begin(), kMimetype.end()));
  return out;
}

}  // namespace indd
