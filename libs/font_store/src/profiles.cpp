#include "fonts/profiles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bytes.h"
#include "fonts/faces.h"
#include "fonts/font_setup.h"
#include "ft_face.h"
#include "support/fs.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace fonts {
using detail::FtFace;

namespace {

constexpr std::u32string_view kHangulSample = U"의이다는에하고를을로가한지기서국어사람것들수있도나시대자그일학생";
constexpr std::u32string_view kLatinSample = U"abcdefghijklmnopqrstuvwxyz";
constexpr std::u32string_view kDigitSample = U"0123456789";
constexpr std::u32string_view kPunctuationSample = U".,()'\"?!-:";

// Control characters drawn with the space glyph mark a face whose missing glyphs would show as
// blanks.
bool placeholder_face(const FtFace& face) {
  if (!face.has_charmap()) return false;
  auto space = face.glyph(U' ');
  if (!space) return false;
  bool shared = false;
  for (char32_t c = 0; c < 0x20 && !shared; ++c) shared = face.glyph(c) == space;
  if (!shared) return false;
  if (auto post = face.table(detail::tag("post")); post && post->size() >= 32 && detail::u32_at(*post, 0) != 0x00030000u)
    return false;
  if (!face.table(detail::tag("glyf"))) return false;
  return true;
}

std::shared_ptr<const support::MappedFile> mapped_file(WidthProfileCache* cache, const std::filesystem::path& path) {
  if (cache) {
    std::lock_guard guard(cache->lock);
    if (cache->last_file && cache->last_path == path) return cache->last_file;
  }
  auto mapped = support::MappedFile::open(path);
  if (!mapped) return nullptr;
  auto file = std::make_shared<const support::MappedFile>(std::move(*mapped));
  if (cache) {
    std::lock_guard guard(cache->lock);
    cache->last_path = path;
    cache->last_file = file;
  }
  return file;
}

std::optional<WidthProfile> measure_profile(const FontSetup& fonts, const std::string& key) {
  const std::filesystem::path* path = fonts.face_path(key);
  if (!path) return std::nullopt;
  auto file = mapped_file(fonts.width_profiles.get(), *path);
  if (!file) return std::nullopt;
  const std::span<const uint8_t> bytes = file->bytes();
  auto member = detail::member_with_key(bytes, key);
  if (!member) return std::nullopt;
  auto face = FtFace::open(file, bytes, member->index);
  if (!face) return std::nullopt;

  FT_Face f = face->face();
  WidthProfile p;
  const double u = face->units_per_em();
  const double a = f->ascender, d = f->descender;
  const double gap = std::max<double>(0, double(f->height) - (a - d));
  p.line_height = (a - d + gap) / u;
  p.placeholder = placeholder_face(*face);
  p.cjk = face->maps_cjk();
  if (auto os2 = face->table(detail::tag("OS/2")); os2 && detail::os2_complete(*os2))
    p.width_class = *detail::u16_at(*os2, 6);
  p.hangul = sample_average_advance(*face, kHangulSample);
  p.latin = sample_average_advance(*face, kLatinSample);
  p.digits = sample_average_advance(*face, kDigitSample);
  p.punctuation = sample_average_advance(*face, kPunctuationSample);
  return p;
}

SharedCoverage measure_coverage(const FontSetup& fonts, const std::string& key) {
  const std::filesystem::path* path = fonts.face_path(key);
  if (!path) return nullptr;
  auto file = mapped_file(fonts.width_profiles.get(), *path);
  if (!file) return nullptr;
  const std::span<const uint8_t> bytes = file->bytes();
  auto member = detail::member_with_key(bytes, key);
  if (!member) return nullptr;
  auto face = FtFace::open(file, bytes, member->index);
  if (!face || !face->has_charmap()) return nullptr;
  auto coverage = std::make_shared<CharCoverage>();
  coverage->ranges = face->mapped_ranges();
  coverage->symbol = face->symbol();
  return coverage;
}

// The answer for a name key from the conversion's cache, else from what earlier conversions kept
// for the same file, else measured; every answer is cached. `Own` and `Kept` are the members of
// the conversion's cache and of the kept profiles that hold this kind of answer.
template <typename T, typename Own, typename Kept, typename Measure>
T cached_answer(const FontSetup& fonts, const std::string& key, Own own, Kept kept_member, Measure measure) {
  WidthProfileCache* cache = fonts.width_profiles.get();
  if (cache) {
    std::lock_guard guard(cache->lock);
    if (auto it = (cache->*own).find(key); it != (cache->*own).end()) return it->second;
  }
  // A face of the document's own or an installed one, measured by an earlier conversion: only
  // while the key names the same file.
  KeptProfiles* kept = nullptr;
  if (cache) {
    const std::filesystem::path* path = nullptr;
    for (KeptProfiles* k : {cache->kept_own.get(), cache->kept.get()}) {
      if (!k || !k->paths) continue;
      if (!path) path = fonts.face_path(key);
      if (!path) break;
      auto known_file = k->paths->find(key);
      if (known_file != k->paths->end() && *path == known_file->second) {
        kept = k;
        break;
      }
    }
  }
  std::optional<T> known;
  if (kept) {
    std::lock_guard guard(kept->lock);
    if (auto it = (kept->*kept_member).find(key); it != (kept->*kept_member).end()) known = it->second;
  }
  // The font is read without holding a lock.
  T answer = known ? std::move(*known) : measure(fonts, key);
  if (kept && !known) {
    std::lock_guard guard(kept->lock);
    (kept->*kept_member).emplace(key, answer);
  }
  if (cache) {
    std::lock_guard guard(cache->lock);
    (cache->*own).emplace(key, answer);
  }
  return answer;
}

enum class CharClass { Hangul, Latin, Digit, Punctuation, None };

CharClass char_class(char32_t c) {
  if ((c >= 0x1100 && c <= 0x11FF) || (c >= 0x3130 && c <= 0x318F) || (c >= 0xAC00 && c <= 0xD7A3))
    return CharClass::Hangul;
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F)) return CharClass::Latin;
  if (c >= '0' && c <= '9') return CharClass::Digit;
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E) ||
      (c >= 0x2010 && c <= 0x206F) || (c >= 0x3000 && c <= 0x303F))
    return CharClass::Punctuation;
  return CharClass::None;
}

// The characters of each script a family sets, while the document is walked: ASCII in a mask,
// the rest in a set.
struct ScriptTally {
  uint64_t count = 0;
  uint64_t ascii[2] = {0, 0};
  std::unordered_set<char32_t> seen;

  void add(char32_t c) {
    ++count;
    if (c < 0x80) ascii[c >> 6] |= uint64_t{1} << (c & 63);
    else seen.insert(c);
  }
};

const int32_t kLatinScript = support::own_script(U'a').value_or(-1);

// A character's own script, looked up in ICU once per block of 256 code points a thread meets:
// a document's text keeps to a few blocks, and it is walked character by character.
std::optional<int32_t> cached_own_script(char32_t c) {
  constexpr int16_t kNone = -1;
  if (c > 0x10FFFF) return support::own_script(c);
  thread_local std::vector<std::unique_ptr<std::array<int16_t, 256>>> blocks(0x110000 / 256);
  std::unique_ptr<std::array<int16_t, 256>>& block = blocks[c >> 8];
  if (!block) {
    block = std::make_unique<std::array<int16_t, 256>>();
    for (char32_t k = 0; k < 256; ++k) {
      const std::optional<int32_t> script = support::own_script((c & ~char32_t{0xFF}) | k);
      (*block)[k] = script && *script >= 0 && *script <= INT16_MAX ? static_cast<int16_t>(*script) : kNone;
    }
  }
  const int16_t script = (*block)[c & 0xFF];
  if (script == kNone) return std::nullopt;
  return script;
}
using CharacterTally = std::unordered_map<std::string, std::map<int32_t, ScriptTally>>;

// Counts the usage of the body's text runs into `usage` (when given) and the characters of every
// text run, notes included, into `characters` (when given).
void collect_blocks(const udm::Document& document, const std::vector<udm::Block>& blocks, UsageMap* usage,
                    CharacterTally* characters, int depth) {
  if (depth > udm::kMaxBlockDepth) return;
  for (const udm::Block& block : blocks) {
    if (const udm::Paragraph* p = block.paragraph()) {
      for (const udm::TextRun& run : p->runs) {
        if (const auto* note = std::get_if<udm::content::Note>(&run.content)) {
          if (characters) collect_blocks(document, note->blocks, nullptr, characters, depth + 1);
          continue;
        }
        const auto* text = std::get_if<udm::content::Text>(&run.content);
        if (!text) continue;
        udm::PropertyMap attrs = udm::run_properties(document, *p, run);
        auto family = attrs.text("AppliedFont");
        if (!family) continue;
        ScriptUsage* u = usage ? &(*usage)[std::string(*family)] : nullptr;
        std::map<int32_t, ScriptTally>* scripts = characters ? &(*characters)[std::string(*family)] : nullptr;
        ScriptTally* last = nullptr;  // runs keep to one script mostly
        int32_t last_script = -1;
        size_t pos = 0;
        const std::string& chars = text->text;
        while (pos < chars.size()) {
          // ASCII, most of most documents, without decoding: letters are Latin, digits and
          // punctuation are shared by every script.
          if (const auto b = static_cast<unsigned char>(chars[pos]); b < 0x80) {
            ++pos;
            const bool letter = (b | 0x20) >= 'a' && (b | 0x20) <= 'z', digit = b >= '0' && b <= '9';
            if (u) {
              if (letter) u->latin += 1;
              else if (digit) u->digits += 1;
              else if (b > 0x20 && b < 0x7F) u->punctuation += 1;
            }
            if (!scripts || !letter) continue;
            if (!last || last_script != kLatinScript) {
              last = &(*scripts)[kLatinScript];
              last_script = kLatinScript;
            }
            last->add(b);
            continue;
          }
          const char32_t c = support::decode_utf8(chars, pos);
          if (u) {
            switch (char_class(c)) {
              case CharClass::Hangul: u->hangul += 1; break;
              case CharClass::Latin: u->latin += 1; break;
              case CharClass::Digit: u->digits += 1; break;
              case CharClass::Punctuation: u->punctuation += 1; break;
              case CharClass::None: break;
            }
          }
          if (!scripts) continue;
          const std::optional<int32_t> script = cached_own_script(c);
          if (!script) continue;
          if (!last || *script != last_script) {
            last = &(*scripts)[*script];
            last_script = *script;
          }
          last->add(c);
        }
      }
    } else if (const udm::Table* t = block.table()) {
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& cell : row.cells) collect_blocks(document, cell.blocks, usage, characters, depth + 1);
    }
  }
}

uint64_t mix(uint64_t h, uint64_t v) {
  h ^= v + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
  h ^= h >> 31;
  h *= 0xBF58476D1CE4E5B9ull;
  h ^= h >> 27;
  return h;
}

FamilyCharacters family_characters(std::map<int32_t, ScriptTally>& tally) {
  FamilyCharacters out;
  for (auto& [script, t] : tally) {
    ScriptCharacters sc;
    sc.script = script;
    sc.count = t.count;
    sc.characters.assign(t.seen.begin(), t.seen.end());
    for (char32_t c = 0; c < 0x80; ++c)
      if (t.ascii[c >> 6] >> (c & 63) & 1) sc.characters.push_back(c);
    std::sort(sc.characters.begin(), sc.characters.end());
    out.scripts.push_back(std::move(sc));
  }
  std::stable_sort(out.scripts.begin(), out.scripts.end(),
                   [](const ScriptCharacters& a, const ScriptCharacters& b) { return a.count > b.count; });
  uint64_t a = 0x6A09E667F3BCC908ull, b = 0xBB67AE8584CAA73Bull;
  for (const ScriptCharacters& sc : out.scripts) {
    a = mix(a, 0x100000000ull + uint64_t(uint32_t(sc.script)));
    b = mix(b, 0x200000000ull + uint64_t(uint32_t(sc.script)));
    for (char32_t c : sc.characters) {
      a = mix(a, c);
      b = mix(b, uint64_t(c) * 0x9FB21C651E98DF25ull + 1);
    }
  }
  char buf[40];
  std::snprintf(buf, sizeof buf, "%016llx%016llx", static_cast<unsigned long long>(a), static_cast<unsigned long long>(b));
  out.digest = buf;
  return out;
}

// Weighted mean of the log-ratio penalties; a wider candidate costs three times as much.
double weighted_distance(const WidthProfile& wanted, const WidthProfile& candidate, const double (&weights)[4],
                         bool* any_part) {
  const std::optional<double> WidthProfile::*averages[4] = {&WidthProfile::hangul, &WidthProfile::latin,
                                                           &WidthProfile::digits, &WidthProfile::punctuation};
  double sum = 0, total_weight = 0;
  for (int k = 0; k < 4; ++k) {
    const auto& w = wanted.*averages[k];
    const auto& c = candidate.*averages[k];
    if (!w || !c || *w <= 0 || *c <= 0 || weights[k] <= 0) continue;
    double p = std::log(*c / *w);
    sum += weights[k] * (p > 0 ? 3 * p : -p);
    total_weight += weights[k];
  }
  if (wanted.line_height > 0 && candidate.line_height > 0) {
    sum += 0.05 * std::fabs(std::log(candidate.line_height / wanted.line_height));
    total_weight += 0.05;
  }
  *any_part = total_weight > 0;
  return total_weight > 0 ? sum / total_weight : 0;
}

}  // namespace

std::optional<double> sample_average_advance(const FtFace& face, std::u32string_view sample) {
  double sum = 0;
  int n = 0;
  for (char32_t c : sample) {
    if (auto a = face.advance_em(c)) {
      sum += *a;
      ++n;
    }
  }
  if (n == 0) return std::nullopt;
  return sum / n;
}

std::optional<WidthProfile> average_advances(const FontSetup& fonts, std::string_view postscript_name) {
  return cached_answer<std::optional<WidthProfile>>(fonts, font_name_key(postscript_name), &WidthProfileCache::entries,
                                                    &KeptProfiles::entries, measure_profile);
}

SharedCoverage face_coverage(const FontSetup& fonts, std::string_view postscript_name) {
  return cached_answer<SharedCoverage>(fonts, font_name_key(postscript_name), &WidthProfileCache::coverage,
                                       &KeptProfiles::coverage, measure_coverage);
}

bool CharCoverage::maps(char32_t c) const {
  auto in = [&](char32_t x) {
    auto it = std::upper_bound(ranges.begin(), ranges.end(), x,
                               [](char32_t v, const std::pair<char32_t, char32_t>& r) { return v < r.first; });
    return it != ranges.begin() && x <= std::prev(it)->second;
  };
  return in(c) || (symbol && c <= 0xFF && in(0xF000 + c));
}

size_t CharCoverage::count_mapped(const std::vector<char32_t>& ascending) const {
  size_t n = 0;
  for (char32_t c : ascending) n += maps(c) ? 1 : 0;
  return n;
}

bool CharCoverage::maps_all(const std::vector<char32_t>& ascending) const {
  for (char32_t c : ascending)
    if (!maps(c)) return false;
  return true;
}

void collect_font_usage(const udm::Document& document, const std::vector<udm::Block>& blocks, UsageMap& usage) {
  collect_blocks(document, blocks, &usage, nullptr, 0);
}

void collect_document_usage(const udm::Document& document, UsageMap& usage, CharacterMap& characters) {
  CharacterTally tally;
  for (const udm::Section& section : document.sections) {
    collect_blocks(document, section.body, &usage, &tally, 0);
    collect_blocks(document, section.header, nullptr, &tally, 0);
    collect_blocks(document, section.footer, nullptr, &tally, 0);
  }
  for (auto& [family, scripts] : tally) characters.insert_or_assign(family, family_characters(scripts));
}

double profile_distance(const WidthProfile& wanted, const WidthProfile& candidate, const ScriptUsage* usage) {
  if (!usage) return profile_distance_fixed(wanted, candidate);
  const double s = usage->hangul + usage->latin + usage->digits + usage->punctuation;
  if (s <= 0) return profile_distance_fixed(wanted, candidate);
  const double weights[4] = {usage->hangul * 0.95 / s, usage->latin * 0.95 / s, usage->digits * 0.95 / s,
                             usage->punctuation * 0.95 / s};
  bool any = false;
  double d = weighted_distance(wanted, candidate, weights, &any);
  return any ? d : profile_distance_fixed(wanted, candidate);
}

double profile_distance_fixed(const WidthProfile& wanted, const WidthProfile& candidate) {
  static constexpr double kWeights[4] = {0.55, 0.25, 0.1, 0.05};
  bool any = false;
  double d = weighted_distance(wanted, candidate, kWeights, &any);
  return any ? d : std::numeric_limits<double>::infinity();
}

}  // namespace fonts
