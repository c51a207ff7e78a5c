#include "indd/idml/mod.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <zlib.h>

#include "indd/container.h"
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

// (red, green, blue) of the named user-interface colours of XML tags.
struct TagColor {
  const char* name;
  double red, green, blue;
};
constexpr TagColor kTagUiColors[] = {
    {"LightBlue", 0.31, 0.6, 1},   {"Red", 1, 0, 0},           {"Green", 0.31, 1, 0.31},
    {"Blue", 0, 0, 1},             {"Yellow", 1, 1, 0.31},     {"Magenta", 1, 0.31, 1},
    {"Cyan", 0, 1, 1},             {"Gray", 0.5, 0.5, 0.5},    {"Black", 0, 0, 0},
    {"BrickRed", 0.6, 0, 0},       {"Gold", 1, 0.6, 0},        {"Orange", 1, 0.4, 0},
    {"DarkGreen", 0, 0.33, 0},     {"Lavender", 0.6, 0.6, 1},  {"Charcoal", 0.67, 0.64, 0.71},
    {"Violet", 0.6, 0.2, 1},       {"White", 1, 1, 1},         {"Pink", 1, 0.6, 0.8},
    {"GridGreen", 0.61, 0.87, 0.61}, {"DarkBlue", 0, 0, 0.53}, {"GrassGreen", 0.6, 0.8, 0},
    {"Lipstick", 0.81, 0.51, 0.71}, {"GridOrange", 1, 0.71, 0.42}, {"Fiesta", 0.97, 0.35, 0.42},
    {"Teal", 0, 0.6, 0.6},         {"LightGray", 0.73, 0.73, 0.73}, {"GridBlue", 0.48, 0.73, 0.85},
    {"Peach", 1, 0.6, 0.6},        {"Burgundy", 0.6, 0, 0.2},
};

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
  uint32_t crc = data.empty() ? 0 : static_cast<uint32_t>(crc32_z(0, data.data(), data.size()));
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

namespace {

// An entry of the package to be: its name and its bytes, which stay where they are.
using StoredEntry = std::pair<std::string_view, std::span<const uint8_t>>;

// "mimetype" first, then every part in path order.
std::vector<StoredEntry> stored_entries(const IdmlParts& parts) {
  std::vector<StoredEntry> entries;
  entries.reserve(parts.size() + 1);
  entries.emplace_back("mimetype", std::span(reinterpret_cast<const uint8_t*>(kMimetype.data()), kMimetype.size()));
  for (const auto& [path, bytes] : parts) entries.emplace_back(path, bytes);
  return entries;
}

std::expected<std::vector<uint8_t>, InddError> store_entries(std::span<const StoredEntry> entries) {
  // The 16-bit entry counts of the end record cannot say more.
  if (entries.size() > kMaxEntries) return std::unexpected(InddError::io("IDML package has more than 65,535 parts"));
  StoredZipWriter zip;
  for (const auto& [path, bytes] : entries)
    if (auto added = zip.add_entry(path, bytes); !added) return std::unexpected(added.error());
  return zip.finish();
}

}  // namespace

std::expected<std::vector<uint8_t>, InddError> store_idml_package(const IdmlParts& parts) {
  std::vector<StoredEntry> entries = stored_entries(parts);
  return store_entries(entries);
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
    if (tag->color) {
      for (const TagColor& named : kTagUiColors) {
        if (std::fabs(named.red - tag->color->red) < 0.0001 && std::fabs(named.green - tag->color->green) < 0.0001 &&
            std::fabs(named.blue - tag->color->blue) < 0.0001) {
          w.start_element("Properties");
          w.start_element("TagColor");
          w.attr("type", "enumeration");
          w.content_text(named.name);
          w.end_element();
          w.end_element();
          break;
        }
      }
    }
    w.end_element();
  }
  return w.finish();
}

std::set<std::string> referenced_swatch_ids(const IdmlParts& parts) {
  std::set<std::string> ids;
  for (const auto& [path, bytes] : parts) {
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

std::vector<InddPreview> collect_indd_previews(const InddDatabase& database, const InddDocument& document,
                                               std::vector<std::string>& warnings) {
  std::vector<const InddPageItem*> stack;
  auto push_all = [&](const std::vector<InddPageItem>& items) {
    for (const InddPageItem& item : items) stack.push_back(&item);
  };
  for (const auto* spreads : {&document.spreads, &document.master_spreads})
    for (const InddSpread& spread : *spreads) push_all(spread.items);
  for (const InddStory& story : document.story_records)
    for (const auto& [position, items] : story.anchored_items) push_all(items);
  for (const InddStory& story : document.story_records)
    for (const auto& [position, table] : story.tables)
      for (const InddTableCell& cell : table.cells) push_all(cell.items);

  std::map<uint32_t, std::vector<std::string>> previews;
  while (!stack.empty()) {
    const InddPageItem* item = stack.back();
    stack.pop_back();
    for (const InddPlacedGraphic& graphic : item->graphics)
      if (graphic.preview_flags & 1) previews[graphic.preview_uid].push_back("u" + hex_lower(graphic.uid));
    push_all(item->children);
    if (const auto* field = std::get_if<InddFormField>(&item->content); field && field->form_field_kind <= 1)
      for (const InddFormState& state : field->states) push_all(state.items);
  }
  std::vector<InddPreview> out;
  for (auto& [uid, ids] : previews) {
    auto data = database.object_data(uid);
    if (!data) {
      warnings.push_back("preview " + std::to_string(uid) + ": left out: " + data.error().display());
      continue;
    }
    if (!*data) continue;
    out.push_back({std::move(ids), std::move(**data)});
  }
  return out;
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
};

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
    part.warnings.assign(std::make_move_iterator(worker.warnings.begin() + static_cast<ptrdiff_t>(before)),
                         std::make_move_iterator(worker.warnings.end()));
    worker.warnings.resize(before);
    out.push_back(std::move(part));
  }
  return out;
}

size_t page_item_count(const std::vector<InddPageItem>& items) {
  size_t n = items.size();
  for (const InddPageItem& item : items) n += page_item_count(item.children);
  return n;
}

}  // namespace

IdmlParts write_idml_parts(IdmlWriteContext& ctx, const std::function<void()>& meanwhile,
                           const WhileWaiting& while_waiting) {
  const InddDocument& document = ctx.document;
  // Preferences.xml, the spreads and Styles.xml, the largest parts, are written beside the others,
  // each with a context of its own (the contexts only cache what they look up); their warnings
  // join the context's in the package order, so the result does not depend on the threads.
  // Kept threads take them in turn, the longest first, each going on to the next part not yet
  // begun as it is free: this thread, which has its own parts to write meanwhile, starts none,
  // and takes what is left once its own are written.
  // The preferences go first, then the pieces of Styles.xml (this thread waits for them last),
  // then the preferences' text defaults, their longest share: still taken at once by the fourth
  // thread, so they are collected beside the preferences before the writer needs them (gone
  // last: the writer takes them); the spreads follow.
  auto preference_text_defaults =
      queue_part_work([worker = IdmlWriteContext(ctx)] { return collect_preference_text_defaults(worker); });
  auto preferences = queue_part_work([worker = IdmlWriteContext(ctx), &preference_text_defaults]() mutable {
    std::vector<uint8_t> bytes =
        write_idml_preferences(worker, [&preference_text_defaults] { return preference_text_defaults.get(); });
    return std::pair(std::move(bytes), std::move(worker.warnings));
  });
  // The spreads in two shares: the one with the most page items alone takes about as long as a
  // resource part, so it is written apart from the rest when there is a rest.
  std::vector<SpreadJob> spread_jobs;
  for (const InddSpread& spread : document.master_spreads) spread_jobs.push_back({spread_jobs.size(), &spread, true, 0});
  size_t first_page = 0;
  for (const InddSpread& spread : document.spreads) {
    spread_jobs.push_back({spread_jobs.size(), &spread, false, first_page});
    first_page += spread.pages.size();
  }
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
  std::optional<PartWork<std::vector<SpreadPart>>> spread_apart;
  if (!largest_spread.empty())
    spread_apart.emplace(queue_part_work([worker = IdmlWriteContext(ctx), jobs = std::move(largest_spread)]() mutable {
      return write_spread_share(worker, jobs);
    }));
  auto spreads = queue_part_work([worker = IdmlWriteContext(ctx), jobs = std::move(spread_jobs)]() mutable {
    return write_spread_share(worker, jobs);
  });
  // Styles.xml in pieces written side by side.
  std::vector<PartWork<IdmlStylesPiece>> styles;
  styles.reserve(kStylesPieces);
  for (size_t piece = 0; piece < kStylesPieces; ++piece)
    styles.push_back(queue_part_work([worker = IdmlWriteContext(ctx), piece]() mutable {
      return write_idml_styles_piece(worker, piece);
    }));
  {
    std::vector<std::function<void()>> turns{preferences.turn()};
    for (const auto& piece : styles) turns.push_back(piece.turn());
    turns.push_back(preference_text_defaults.turn());
    if (spread_apart) turns.push_back(spread_apart->turn());
    turns.push_back(spreads.turn());
    take_parts_in_turn(std::move(turns), support::SharedWorker::kPoolSize);
  }

  IdmlParts parts;
  auto put = [&](std::string path, std::vector<uint8_t> bytes) { parts.insert_or_assign(std::move(path), std::move(bytes)); };
  put("META-INF/container.xml", {kIdmlContainerXml.begin(), kIdmlContainerXml.end()});
  put("designmap.xml", write_idml_designmap(ctx, ctx.input_file_name));
  put("Resources/Fonts.xml", write_idml_fonts(ctx));
  size_t before_styles = ctx.warnings.size();
  put("XML/BackingStory.xml", write_idml_backing_story(ctx));
  put("XML/Tags.xml", write_idml_tags(document, ctx.dom_version));
  size_t before_spreads = ctx.warnings.size();
  for (const InddStory& story : document.story_records)
    put("Stories/Story_u" + hex_lower(story.uid) + ".xml", write_idml_story_part(ctx, story));

  if (meanwhile) meanwhile();
  if (spread_apart) spread_apart->help();
  spreads.help();
  preferences.help();
  for (auto& piece : styles) piece.help();
  // The parts that are in, for while_waiting: this thread's own in the order a reader reads
  // them, then each part written beside it as it is taken.
  std::vector<IdmlParts::const_iterator> in;
  if (while_waiting) {
    for (const char* name : {"designmap.xml", "Resources/Fonts.xml"})
      if (auto at = parts.find(name); at != parts.end()) in.push_back(at);
    for (auto at = parts.lower_bound("Stories/"); at != parts.end() && at->first.starts_with("Stories/"); ++at)
      in.push_back(at);
  }
  size_t handed = 0;
  auto wait_for = [&](auto& work) {
    while (handed < in.size() && !work.ready()) {
      const auto& [name, bytes] = *in[handed++];
      while_waiting(name, bytes);
    }
  };
  auto take_in = [&](std::string path, std::vector<uint8_t> bytes) {
    auto at = parts.insert_or_assign(std::move(path), std::move(bytes)).first;
    if (while_waiting) in.push_back(at);
  };
  std::vector<IdmlStylesPiece> style_pieces;
  for (auto& piece : styles) {
    wait_for(piece);
    style_pieces.push_back(piece.get());
  }
  std::vector<std::string> style_warnings;
  take_in("Resources/Styles.xml", join_idml_styles(ctx.dom_version, style_pieces, style_warnings));
  wait_for(preferences);
  auto [preference_bytes, preference_warnings] = preferences.get();
  take_in("Resources/Preferences.xml", std::move(preference_bytes));
  wait_for(spreads);
  std::vector<SpreadPart> spread_parts = spreads.get();
  if (spread_apart) {
    wait_for(*spread_apart);
    for (SpreadPart& part : spread_apart->get()) spread_parts.push_back(std::move(part));
    std::sort(spread_parts.begin(), spread_parts.end(),
              [](const SpreadPart& a, const SpreadPart& b) { return a.order < b.order; });
  }
  std::vector<std::string> spread_warnings;
  for (SpreadPart& part : spread_parts) {
    put(std::move(part.path), std::move(part.bytes));
    for (std::string& warning : part.warnings) spread_warnings.push_back(std::move(warning));
  }
  std::vector<std::string> warnings;
  warnings.reserve(ctx.warnings.size() + style_warnings.size() + preference_warnings.size() + spread_warnings.size());
  auto move_range = [&](std::vector<std::string>& from, size_t begin, size_t end) {
    for (size_t i = begin; i < end; ++i) warnings.push_back(std::move(from[i]));
  };
  move_range(ctx.warnings, 0, before_styles);
  move_range(style_warnings, 0, style_warnings.size());
  move_range(preference_warnings, 0, preference_warnings.size());
  move_range(ctx.warnings, before_styles, before_spreads);
  move_range(spread_warnings, 0, spread_warnings.size());
  move_range(ctx.warnings, before_spreads, ctx.warnings.size());
  ctx.warnings = std::move(warnings);

  // Unnamed swatches are written only when another part refers to them, so Graphic.xml comes last.
  put("Resources/Graphic.xml", write_idml_graphic(ctx, referenced_swatch_ids(parts)));
  return parts;
}

std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name,
                                                        bool keep_parts, const WhileWaiting& while_waiting) {
  auto opened = InddDatabase::open(bytes);
  if (!opened) return std::unexpected(opened.error());
  // The XMP packet past the database is found and read beside the model's reading, which does
  // not look at it; what it says goes to the document once the document is read.
  const uint64_t database_end = uint64_t{opened->master.page_count} * kPageSize;
  auto xmp = start_part_work(
      [bytes, database_end, big_endian = opened->database.big_endian != 0]() -> std::optional<XmpPacketValues> {
        auto packet = find_xmp_packet(bytes, database_end, big_endian);
        if (!packet) return std::nullopt;
        return read_xmp_packet(
            support::lossy_utf8({reinterpret_cast<const char*>(packet->data()), packet->size()}));
      },
      /*own_thread=*/false);
  std::optional<ReaderContext> context(std::in_place, opened->database);
  auto document = read_indd_document(*context, opened->master.major_version, opened->master.minor_version);
  if (!document) return std::unexpected(document.error());
  if (std::optional<XmpPacketValues> values = xmp.get()) apply_xmp_values(*document, std::move(*values));
  InddToIdmlOutput out;
  out.warnings = document->warnings;
  std::optional<IdmlWriteContext> ctx(
      make_write_context(*document, idml_dom_version(*document, opened->master.minor_version), std::string(document_name)));
  // The previews are collected while the largest parts are written beside this thread (the
  // writing does not look at the database); their warnings come after the writing's. The reader
  // and its object cache go then too.
  std::vector<std::string> preview_warnings;
  IdmlParts parts = write_idml_parts(
      *ctx,
      [&] {
        out.previews = collect_indd_previews(opened->database, *document, preview_warnings);
        // The reader's object cache is let go of on a pooled thread when one is free, else here.
        support::let_go_beside(std::move(*context));
        context.reset();
      },
      while_waiting);
  for (std::string& warning : ctx->warnings) out.warnings.push_back(std::move(warning));
  for (std::string& warning : preview_warnings) out.warnings.push_back(std::move(warning));
  // The package is stored beside this thread, which meanwhile lets the model go and, when the
  // parts are kept, goes on to read them.
  auto stored = std::make_shared<PartWork<std::expected<std::vector<uint8_t>, InddError>>>(
      start_part_work([entries = stored_entries(parts)] { return store_entries(entries); }));
  // The writing's context and the model are let go of on a pooled thread when one is free, else
  // here (the context only caches what it looked up in the model); the pair frees the context,
  // its second member, first.
  support::let_go_beside(std::pair<InddDocument, IdmlWriteContext>(std::move(*document), std::move(*ctx)));
  ctx.reset();
  if (!keep_parts) {
    auto package = stored->get();
    if (!package) return std::unexpected(package.error());
    out.package = std::move(*package);
    return out;
  }
  // The parts' names and bytes stay where they are while the package is stored from them.
  parts.emplace("mimetype", std::vector<uint8_t>(kMimetype.begin(), kMimetype.end()));
  out.parts = std::move(parts);
  out.finish_package = [stored = std::move(stored)] { return stored->get(); };
  return out;
}

}  // namespace indd
