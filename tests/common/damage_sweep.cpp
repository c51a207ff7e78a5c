#include "damage_sweep.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "driver/driver.h"
#include "indd/database.h"
#include "indd/error.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/story.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "support/zip.h"

namespace sweep {
namespace {

constexpr uint32_t kRoot = 1, kStoryList = 546, kStrandList = 547, kPieceList = 609, kPieceRecords = 610,
                   kTextStrandClass = 564;
// Shorter paragraphs are too common to tell one story's text from another's.
constexpr size_t kMinParagraph = 6;

// The runs of the object's data in [from, to).
std::vector<Run> slice(const std::vector<Run>& runs, uint64_t from, uint64_t to) {
  std::vector<Run> out;
  for (const Run& r : runs) {
    uint64_t a = std::max(from, r.position), b = std::min(to, r.position + r.length);
    if (a < b) out.push_back({r.offset + (a - r.position), a, b - a});
  }
  return out;
}

std::expected<std::vector<Run>, std::string> object_runs(const indd::InddDatabase& db, uint32_t uid) {
  auto extents = db.object_extents(uid);
  if (!extents) return std::unexpected(extents.error().display());
  if (!*extents) return std::unexpected("object " + std::to_string(uid) + " has no data");
  std::vector<Run> runs;
  uint64_t position = 0;
  for (auto [offset, length] : **extents) {
    runs.push_back({offset, position, length});
    position += length;
  }
  return runs;
}

// Where a chunk of the object ends in its data; 0 when it has none.
uint64_t chunk_end(const indd::ObjectData& object, uint32_t tag) {
  auto chunk = object.chunk(tag);
  if (!chunk) return 0;
  return static_cast<uint64_t>(chunk->data() - object.data().data()) + chunk->size();
}

// The text frames and text paths among the items, with the story each shows.
void collect_frames(const std::vector<indd::InddPageItem>& items,
                    std::vector<std::pair<const indd::InddPageItem*, uint32_t>>& out) {
  for (const indd::InddPageItem& item : items) {
    if (const auto* frame = std::get_if<indd::InddTextFrame>(&item.content); frame && frame->story_uid)
      out.emplace_back(&item, *frame->story_uid);
    if (item.text_on_path && item.text_on_path->story_uid) out.emplace_back(&item, *item.text_on_path->story_uid);
    collect_frames(item.children, out);
  }
}

// Whether the text holds "{word} {uid}" standing alone.
bool names_uid(const std::string& text, std::string_view word, const std::string& uid) {
  const std::string needle = std::string(word) + " " + uid;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    const size_t end = at + needle.size();
    const bool starts = at == 0 || !std::isalnum(static_cast<unsigned char>(text[at - 1]));
    const bool ends = end == text.size() || !std::isalnum(static_cast<unsigned char>(text[end]));
    if (starts && ends) return true;
  }
  return false;
}

// Whether `pattern` matches the text from `at` on with at most one character changed, added or
// taken away.
bool matches_with_one_edit(std::u32string_view text, size_t at, std::u32string_view pattern) {
  std::u32string_view rest = text.substr(std::min(at, text.size()));
  size_t k = 0;
  while (k < pattern.size() && k < rest.size() && rest[k] == pattern[k]) ++k;
  if (k == pattern.size()) return true;
  auto tail = [&](size_t skip_text, size_t skip_pattern) {
    return rest.size() >= k + skip_text && rest.substr(k + skip_text).starts_with(pattern.substr(k + skip_pattern));
  };
  return tail(1, 1) || tail(1, 0) || tail(0, 1);
}

std::u32string scalars(std::string_view text) {
  std::u32string out;
  for (size_t pos = 0; pos < text.size();) out.push_back(support::decode_utf8(text, pos));
  return out;
}

// Whether the paragraph is in the text, whole or with one character changed, added or lost.
bool found_near(std::u32string_view text, std::u32string_view paragraph) {
  if (text.find(paragraph) != std::u32string_view::npos) return true;
  const size_t half = paragraph.size() / 2;
  std::u32string_view head = paragraph.substr(0, half), tail = paragraph.substr(half);
  // One edit leaves one half whole: the other is matched from it.
  for (size_t at = text.find(head); at != std::u32string_view::npos; at = text.find(head, at + 1))
    if (matches_with_one_edit(text, at + half, tail)) return true;
  const std::u32string reversed_text(text.rbegin(), text.rend()), reversed_head(head.rbegin(), head.rend());
  for (size_t at = text.find(tail); at != std::u32string_view::npos; at = text.find(tail, at + 1))
    if (matches_with_one_edit(reversed_text, text.size() - at, reversed_head)) return true;
  return false;
}

// The story's paragraphs, cut where the output may put other text between: paragraph and frame
// breaks, anchored objects, markers and special characters.
std::vector<std::string> story_paragraphs(const indd::InddStory& story) {
  std::string text;
  for (const indd::InddStyleRange& range : story.style_ranges) text += range.text;
  std::vector<std::string> out(1);
  for (size_t pos = 0; pos < text.size();) {
    const char32_t c = support::decode_utf8(text, pos);
    const bool cut = (c < 0x20 && c != '\t') || c == 0x2029 || c == 0xFFFC || c == 0xFEFF || (c >= 0xE000 && c <= 0xF8FF);
    if (cut) {
      if (!out.back().empty()) out.emplace_back();
    } else if (support::is_alphanumeric(c)) {
      support::append_utf8(out.back(), c);
    }
  }
  std::erase_if(out, [](const std::string& p) { return p.size() < kMinParagraph; });
  return out;
}

size_t occurrences(std::string_view text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

std::string hex_byte(uint8_t b) {
  char out[3];
  std::snprintf(out, sizeof out, "%02x", b);
  return out;
}

std::string part_label(const Part& part) {
  return role_text(part.role) + " " + std::to_string(part.uid) + " (class " + indd::hex_prefixed(part.class_code) + ")";
}

// A file in memory that the converter opens by its path; changed in place, byte by byte.
class MemoryFile {
 public:
  explicit MemoryFile(std::span<const uint8_t> bytes) : fd_(::memfd_create("indd-sweep", MFD_CLOEXEC)) {
    if (fd_ < 0 || ::pwrite(fd_, bytes.data(), bytes.size(), 0) != static_cast<ssize_t>(bytes.size()))
      throw std::runtime_error("no file in memory for the mutants");
  }
  ~MemoryFile() { ::close(fd_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;

  void put(uint64_t offset, uint8_t value) {
    if (::pwrite(fd_, &value, 1, static_cast<off_t>(offset)) != 1) throw std::runtime_error("mutant not written");
  }
  std::filesystem::path path() const { return "/proc/self/fd/" + std::to_string(fd_); }

 private:
  int fd_;
};

Outcome convert_file(const MemoryFile& file, bool page_mode) {
  driver::DriverOptions options;
  options.page_mode = page_mode;
  Outcome out;
  try {
    auto converted = driver::convert_document(file.path(), options);
    if (!converted) {
      out.failed = true;
      out.error = converted.error().display();
      return out;
    }
    out.text = docx_text(converted->docx);
    for (const udm::ModelDiagnostic& d : converted->parse_diagnostics)
      (d.severity == udm::Severity::Info ? out.notes : out.warnings).push_back(d.message);
    for (const docx::DocxDiagnostic& d : converted->docx_diagnostics)
      (d.level == docx::DiagLevel::Info ? out.notes : out.warnings).push_back(d.message);
  } catch (const std::exception& e) {
    out.failed = out.threw = true;
    out.error = e.what();
  }
  return out;
}

// The first warning of the outcome that the undamaged file's conversion does not give.
std::string first_new_warning(const Survey& survey, int mode, const Outcome& outcome) {
  const std::vector<std::string>& before = survey.undamaged_warnings[mode];
  for (const std::string& w : outcome.warnings)
    if (std::find(before.begin(), before.end(), w) == before.end()) return w;
  return {};
}

}  // namespace

const Part* part_at(const Survey& survey, uint64_t offset) {
  for (const Part& p : survey.parts)
    for (const Run& r : p.runs)
      if (offset >= r.offset && offset < r.offset + r.length) return &p;
  return nullptr;
}

std::string role_text(Role role) {
  switch (role) {
    case Role::StoryList: return "story list";
    case Role::Story: return "story";
    case Role::TextStrand: return "text strand";
    case Role::FormattingStrand: return "formatting strand";
    case Role::TextPiece: return "text piece";
    case Role::FormattingPiece: return "formatting piece";
    case Role::Frame: return "frame object";
    case Role::Container: return "spread or layer object";
  }
  return "part";
}

std::string fold(std::string_view text) {
  std::string out;
  for (size_t pos = 0; pos < text.size();)
    if (const char32_t c = support::decode_utf8(text, pos); support::is_alphanumeric(c)) support::append_utf8(out, c);
  return out;
}

std::string docx_text(const std::vector<uint8_t>& docx) {
  auto zip = support::ZipReader::open(docx);
  if (!zip) return {};
  std::vector<const support::ZipEntryInfo*> parts;
  for (const support::ZipEntryInfo& e : zip->entries()) {
    const std::string_view name = e.name;
    if (name == "word/document.xml" || name == "word/footnotes.xml" || name == "word/endnotes.xml" ||
        name.starts_with("word/header") || name.starts_with("word/footer"))
      parts.push_back(&e);
  }
  std::stable_sort(parts.begin(), parts.end(),
                   [](const auto* a, const auto* b) { return (a->name == "word/document.xml") > (b->name == "word/document.xml"); });
  std::string out;
  for (const support::ZipEntryInfo* e : parts) {
    auto bytes = zip->read(*e, 1u << 30);
    if (!bytes) continue;
    const std::string_view xml(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    for (size_t at = xml.find('<'); at != std::string_view::npos; at = xml.find('<', at + 1)) {
      std::string_view tag = xml.substr(at + 1, 5);
      if (tag.starts_with("/w:p>")) {
        out += '|';
      } else if (tag.starts_with("w:t>") || tag.starts_with("w:t ")) {
        const size_t open_end = xml.find('>', at);
        if (open_end == std::string_view::npos || xml[open_end - 1] == '/') continue;
        const size_t close = xml.find("</w:t>", open_end);
        if (close == std::string_view::npos) break;
        std::string text(xml.substr(open_end + 1, close - open_end - 1));
        // Entities stand for markup characters only.
        for (size_t amp = text.find('&'); amp != std::string::npos; amp = text.find('&', amp)) {
          const size_t semi = text.find(';', amp);
          text.erase(amp, semi == std::string::npos ? std::string::npos : semi - amp + 1);
        }
        out += fold(text);
        at = close;
      }
    }
    out += '|';
  }
  return out;
}

std::expected<Survey, std::string> survey(std::string name, std::vector<uint8_t> file) {
  Survey out;
  out.name = std::move(name);
  out.file = std::move(file);
  auto opened = indd::InddDatabase::open(out.file);
  if (!opened) return std::unexpected(opened.error().display());
  const indd::InddDatabase& db = opened->database;
  const uint32_t major = opened->master.major_version, minor = opened->master.minor_version;
  auto fresh = [&](const indd::InddDatabase& over) {
    indd::ReaderContext context(over);
    context.major_version = major;
    return context;
  };

  indd::ReaderContext reader = fresh(db);
  auto document = indd::read_indd_document(reader, major, minor);
  if (!document) return std::unexpected("the undamaged file does not read: " + document.error().display());

  std::map<uint32_t, size_t> part_of;  // uid -> index in out.parts
  auto add = [&](Role role, uint32_t uid, uint32_t story, uint64_t path_end) -> std::expected<void, std::string> {
    if (auto known = part_of.find(uid); known != part_of.end()) {
      std::vector<uint32_t>& stories = out.parts[known->second].stories;
      if (std::find(stories.begin(), stories.end(), story) == stories.end()) stories.push_back(story);
      return {};
    }
    auto runs = object_runs(db, uid);
    if (!runs) return std::unexpected(runs.error());
    part_of.emplace(uid, out.parts.size());
    out.parts.push_back({role, uid, db.class_of(uid).value_or(0), {story}, std::move(*runs), path_end});
    return {};
  };

  // The story list: the chunk of the root object, its header with it.
  auto root = reader.object(kRoot);
  if (!root) return std::unexpected(root.error().display());
  const uint64_t list_end = chunk_end(**root, kStoryList);
  if (list_end == 0) return std::unexpected("the root object has no story list");
  auto root_runs = object_runs(db, kRoot);
  if (!root_runs) return std::unexpected(root_runs.error());
  auto story_uids = reader.read_uid_list(kRoot, kStoryList);
  if (!story_uids) return std::unexpected(story_uids.error().display());
  Part list{Role::StoryList, kRoot, db.class_of(kRoot).value_or(0), *story_uids,
            slice(*root_runs, list_end - (*root)->chunk(kStoryList)->size() - 8, list_end), 0};
  part_of.emplace(kRoot, 0);
  out.parts.push_back(std::move(list));

  // Each story, its strands and their pieces, as the story reader reads them.
  for (uint32_t story : *story_uids) {
    indd::ReaderContext own = fresh(db);
    std::vector<uint32_t> read;
    (void)indd::read_indd_stories(own, story, &read);
    bool text_strand = false;
    for (size_t i = 0; i < read.size(); ++i) {
      auto object = own.object(read[i]);
      if (!object) continue;
      Role role = Role::Story;
      uint64_t path_end = 0;
      if (i == 0) {
        path_end = chunk_end(**object, kStrandList);
      } else if ((*object)->chunk(kPieceRecords)) {
        role = text_strand ? Role::TextPiece : Role::FormattingPiece;
        if (text_strand) path_end = (*object)->data().size();
      } else {
        text_strand = (*object)->class_code() == kTextStrandClass;
        role = text_strand ? Role::TextStrand : Role::FormattingStrand;
        if (text_strand) path_end = chunk_end(**object, kPieceList);
      }
      if (auto added = add(role, read[i], story, path_end); !added) return std::unexpected(added.error());
    }
  }

  // The frames that show a story and the objects read with each, read alone with a log of what
  // was read; then the spreads they stand on, with the objects read for a spread but for none of
  // its items, and the layers of the frames.
  const std::set<uint32_t> listed(story_uids->begin(), story_uids->end());
  auto logged_read = [&](auto&& read) {
    indd::InddDatabase logged = db;
    logged.read_log = std::make_shared<indd::ReadLog>();
    indd::ReaderContext own = fresh(logged);
    (void)read(own);
    return logged.read_log->uids;
  };
  auto read_item = [](const indd::InddPageItem& item) {
    return [&item](indd::ReaderContext& own) {
      return indd::read_indd_item_tree(own, item.uid, item.on_spread ? std::optional<uint32_t>(item.layer_uid) : std::nullopt);
    };
  };
  auto add_all = [&](Role role, const std::set<uint32_t>& uids, uint32_t story) -> std::expected<void, std::string> {
    for (uint32_t uid : uids) {
      if (uid == kRoot) continue;
      if (auto known = part_of.find(uid); known != part_of.end() && out.parts[known->second].role != role) continue;
      if (auto added = add(role, uid, story, 0); !added) return added;
    }
    return {};
  };
  for (const auto* spreads : {&document->spreads, &document->master_spreads})
    for (const indd::InddSpread& spread : *spreads) {
      std::vector<std::pair<const indd::InddPageItem*, uint32_t>> frames;
      collect_frames(spread.items, frames);
      std::erase_if(frames, [&](const auto& f) { return !listed.contains(f.second); });
      if (frames.empty()) continue;
      for (const auto& [item, story] : frames)
        if (auto added = add_all(Role::Frame, logged_read(read_item(*item)), story); !added)
          return std::unexpected(added.error());
      std::set<uint32_t> own = logged_read([&](indd::ReaderContext& c) { return indd::read_indd_spreads(c, spread.uid); });
      for (const indd::InddPageItem& item : spread.items)
        for (uint32_t uid : logged_read(read_item(item))) own.erase(uid);
      for (const indd::InddPageItem& item : spread.items)
        if (item.on_spread) own.insert(item.layer_uid);
      for (const auto& [item, story] : frames)
        if (auto added = add_all(Role::Container, own, story); !added) return std::unexpected(added.error());
    }
  for (Part& part : out.parts) std::sort(part.stories.begin(), part.stories.end());

  // The stories' texts as the undamaged output holds them: paragraphs found there once.
  const MemoryFile undamaged_file(out.file);
  std::array<Outcome, 2> undamaged{convert_file(undamaged_file, false), convert_file(undamaged_file, true)};
  for (int mode = 0; mode < 2; ++mode) {
    if (undamaged[mode].failed) return std::unexpected("the undamaged file does not convert: " + undamaged[mode].error);
    out.undamaged_warnings[mode] = undamaged[mode].warnings;
  }
  for (uint32_t uid : *story_uids) {
    StoryText story{uid, {}};
    for (const indd::InddStory& record : document->story_records) {
      if (record.uid != uid) continue;
      const std::vector<std::string> paragraphs = story_paragraphs(record);
      for (int mode = 0; mode < 2; ++mode)
        for (const std::string& p : paragraphs)
          if (occurrences(undamaged[mode].text, p) == 1) story.paragraphs[mode].push_back(p);
    }
    out.stories.push_back(std::move(story));
  }
  return out;
}

std::vector<Mutant> mutants(const Survey& survey, uint64_t stride) {
  std::set<uint64_t> offsets;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs)
      for (uint64_t k = 0; k < run.length; ++k) offsets.insert(run.offset + k);
  std::vector<Mutant> out;
  uint64_t index = 0;
  for (uint64_t offset : offsets) {
    if (index++ % std::max<uint64_t>(stride, 1) != 0) continue;
    const uint8_t old = survey.file[offset];
    std::vector<uint8_t> values;
    for (uint8_t v : {static_cast<uint8_t>(old ^ 0x80), uint8_t{0x00}, uint8_t{0xFF}, static_cast<uint8_t>(old + 1)})
      if (v != old && std::find(values.begin(), values.end(), v) == values.end()) values.push_back(v);
    for (uint8_t v : values) out.push_back({offset, v});
  }
  return out;
}

std::vector<Finding> judge(const Survey& survey, const Mutant& mutant, int mode, const Outcome& outcome) {
  struct Hit {
    const Part* part;
    uint64_t position;
  };
  std::vector<Hit> hits;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs)
      if (mutant.offset >= run.offset && mutant.offset < run.offset + run.length)
        hits.push_back({&part, run.position + (mutant.offset - run.offset)});
  auto depends = [](const Part& part, uint32_t story) {
    return std::binary_search(part.stories.begin(), part.stories.end(), story);
  };
  // Whether the byte lies on the way from the story to its text, or in its text piece.
  auto on_path = [&](uint32_t story) {
    return std::any_of(hits.begin(), hits.end(), [&](const Hit& h) { return depends(*h.part, story) && h.position < h.part->path_end; });
  };
  auto in_text = [&](uint32_t story) {
    return std::any_of(hits.begin(), hits.end(),
                       [&](const Hit& h) { return h.part->role == Role::TextPiece && depends(*h.part, story); });
  };

  std::vector<Finding> out;
  std::u32string text;  // the output's text as scalars, where a changed letter is allowed for
  if (outcome.threw) return {{"throws", true, 0}};
  if (outcome.failed) {
    for (const StoryText& story : survey.stories)
      if (!story.paragraphs[mode].empty() && !on_path(story.uid))
        return {{"fails, though a story's text reads whole", true, story.uid}};
    return {{"fails, all its text damaged", false, 0}};
  }
  for (const StoryText& story : survey.stories) {
    const std::vector<std::string>& paragraphs = story.paragraphs[mode];
    if (paragraphs.empty()) continue;
    const bool edited = in_text(story.uid);
    if (edited && text.empty()) text = scalars(outcome.text);
    const size_t kept = std::count_if(paragraphs.begin(), paragraphs.end(), [&](const std::string& p) {
      return edited ? found_near(text, scalars(p)) : outcome.text.find(p) != std::string::npos;
    });
    if (kept == paragraphs.size()) continue;
    const std::string what = kept == 0 ? "story lost" : "story shortened";
    const std::string uid = std::to_string(story.uid), ref = "u" + indd::hex_lower(story.uid);
    // A changed byte that puts a frame on the pasteboard or a layer out of sight, with nothing
    // reported, is not told from a document made so: the policy for those stands.
    auto noted = [&](const std::string& id) {
      return std::any_of(outcome.notes.begin(), outcome.notes.end(), [&](const std::string& n) {
        return n.find("story " + id + " is on the pasteboard") != std::string::npos ||
               n.find("story " + id + " is only on hidden layers") != std::string::npos;
      });
    };
    if ((noted(uid) || noted(ref)) && first_new_warning(survey, mode, outcome).empty()) {
      out.push_back({what + ", as on the pasteboard or a hidden layer", false, story.uid});
      continue;
    }
    const bool named = std::any_of(outcome.warnings.begin(), outcome.warnings.end(), [&](const std::string& w) {
      return names_uid(w, "story", uid) || names_uid(w, "object", uid);
    });
    if (!on_path(story.uid)) out.push_back({what + " though its text reads whole", true, story.uid});
    if (!named) out.push_back({what + " with no warning naming it", true, story.uid});
    if (on_path(story.uid) && named) out.push_back({what + " by damage to its text, named", false, story.uid});
  }
  return out;
}

Report run(const Survey& survey, const std::vector<Mutant>& mutants, const Options& options) {
  struct Judged {
    std::vector<std::pair<int, Finding>> findings;
    std::array<std::string, 2> message;
    bool paged = false;
    bool failed = false;
    double ms = 0;
  };
  std::vector<Judged> judged(mutants.size());
  std::atomic<size_t> next{0};
  std::mutex error_lock;
  std::string error;
  auto work = [&] {
    try {
      MemoryFile file(survey.file);
      for (size_t i = next++; i < mutants.size(); i = next++) {
        const Mutant& m = mutants[i];
        Judged& j = judged[i];
        file.put(m.offset, m.value);
        j.paged = options.page_every != 0 && i % options.page_every == 0;
        for (int mode = 0; mode < (j.paged ? 2 : 1); ++mode) {
          const auto start = std::chrono::steady_clock::now();
          const Outcome outcome = convert_file(file, mode == 1);
          j.ms = std::max(j.ms, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
          j.failed = j.failed || outcome.failed;
          j.message[mode] = outcome.failed ? outcome.error : first_new_warning(survey, mode, outcome);
          for (Finding& f : judge(survey, m, mode, outcome)) j.findings.emplace_back(mode, std::move(f));
        }
        file.put(m.offset, survey.file[m.offset]);
      }
    } catch (const std::exception& e) {
      std::lock_guard lock(error_lock);
      error = e.what();
      next = mutants.size();
    }
  };
  {
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < std::max(1u, options.threads); ++t) pool.emplace_back(work);
    work();
  }
  if (!error.empty()) throw std::runtime_error(error);

  Report report;
  report.mutants = mutants.size();
  for (size_t i = 0; i < mutants.size(); ++i) {
    const Judged& j = judged[i];
    report.conversions += j.paged ? 2 : 1;
    report.failed += j.failed;
    report.slowest_ms = std::max(report.slowest_ms, j.ms);
    std::string verdict = std::to_string(mutants[i].offset) + ":" + hex_byte(mutants[i].value);
    const Part* part = part_at(survey, mutants[i].offset);
    for (const auto& [mode, f] : j.findings) {
      verdict += " " + std::to_string(mode) + "/" + f.kind + "/" + std::to_string(f.story);
      const std::string key = f.kind + " — " + role_text(part->role) + " of class " + indd::hex_prefixed(part->class_code);
      Tally& t = (f.violation ? report.violations : report.allowed)[key];
      if (t.count++ == 0) t.example = {mutants[i], mode, part_label(*part), j.message[mode]};
    }
    report.verdicts.push_back(std::move(verdict));
  }
  return report;
}

std::string describe(const Survey& survey, const Report& report) {
  uint64_t bytes = 0;
  for (const Part& part : survey.parts)
    for (const Run& run : part.runs) bytes += run.length;
  std::string out = survey.name + ": " + std::to_string(survey.parts.size()) + " parts of " +
                    std::to_string(survey.stories.size()) + " stories, " + std::to_string(bytes) + " bytes; " +
                    std::to_string(report.mutants) + " mutants, " + std::to_string(report.conversions) +
                    " conversions, " + std::to_string(report.failed) + " failed; slowest " +
                    std::to_string(static_cast<uint64_t>(report.slowest_ms)) + " ms\n";
  auto list = [&](const char* title, const std::map<std::string, Tally>& tallies) {
    uint64_t total = 0;
    for (const auto& [kind, t] : tallies) total += t.count;
    out += std::string(title) + ": " + std::to_string(total) + "\n";
    for (const auto& [kind, t] : tallies) {
      const Example& e = t.example;
      out += "  " + std::to_string(t.count) + " " + kind + "; e.g. b[" + std::to_string(e.mutant.offset) + "]: " +
             hex_byte(survey.file[e.mutant.offset]) + " -> " + hex_byte(e.mutant.value) + " in " + e.part +
             (e.mode == 1 ? ", page mode" : "") + (e.message.empty() ? "" : ": " + e.message) + "\n";
    }
  };
  list("violations", report.violations);
  list("allowed", report.allowed);
  return out;
}

std::string describe_parts(const Survey& survey) {
  std::string out;
  for (const Part& part : survey.parts) {
    uint64_t bytes = 0;
    for (const Run& run : part.runs) bytes += run.length;
    out += "  " + part_label(part) + ": " + std::to_string(bytes) + " bytes at " +
           std::to_string(part.runs.empty() ? 0 : part.runs.front().offset) + ", stories";
    for (uint32_t story : part.stories) out += " " + std::to_string(story);
    out += "\n";
  }
  for (const StoryText& story : survey.stories)
    out += "  story " + std::to_string(story.uid) + ": " + std::to_string(story.paragraphs[0].size()) +
           " paragraphs checked in flow mode, " + std::to_string(story.paragraphs[1].size()) + " in page mode\n";
  return out;
}

}  // namespace sweep
