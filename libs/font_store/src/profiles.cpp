#include "fonts/profiles.h"

#include <cmath>
#include <limits>

#include "bytes.h"
#include "fonts/faces.h"
#include "fonts/font_setup.h"
#include "ft_face.h"
#include "support/fs.h"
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

void collect_blocks(const udm::Document& document, const std::vector<udm::Block>& blocks, UsageMap& usage,
                    int depth) {
  if (depth > udm::kMaxBlockDepth) return;
  for (const udm::Block& block : blocks) {
    if (const udm::Paragraph* p = block.paragraph()) {
      for (const udm::TextRun& run : p->runs) {
        const auto* text = std::get_if<udm::content::Text>(&run.content);
        if (!text) continue;
        udm::PropertyMap attrs = udm::run_properties(document, *p, run);
        auto family = attrs.text("AppliedFont");
        if (!family) continue;
        ScriptUsage& u = usage[std::string(*family)];
        size_t pos = 0;
        while (pos < text->text.size()) {
          switch (char_class(support::decode_utf8(text->text, pos))) {
            case CharClass::Hangul: u.hangul += 1; break;
            case CharClass::Latin: u.latin += 1; break;
            case CharClass::Digit: u.digits += 1; break;
            case CharClass::Punctuation: u.punctuation += 1; break;
            case CharClass::None: break;
          }
        }
      }
    } else if (const udm::Table* t = block.table()) {
      for (const udm::TableRow& row : t->rows)
        for (const udm::TableCell& cell : row.cells) collect_blocks(document, cell.blocks, usage, depth + 1);
    }
  }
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
  std::string key = font_name_key(postscript_name);
  WidthProfileCache* cache = fonts.width_profiles.get();
  if (cache) {
    std::lock_guard guard(cache->lock);
    if (auto it = cache->entries.find(key); it != cache->entries.end()) return it->second;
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
  std::optional<std::optional<WidthProfile>> known;
  if (kept) {
    std::lock_guard guard(kept->lock);
    if (auto it = kept->entries.find(key); it != kept->entries.end()) known = it->second;
  }
  // The font is read without holding a lock.
  std::optional<WidthProfile> profile = known ? std::move(*known) : measure_profile(fonts, key);
  if (kept && !known) {
    std::lock_guard guard(kept->lock);
    kept->entries.emplace(key, profile);
  }
  if (cache) {
    std::lock_guard guard(cache->lock);
    cache->entries.emplace(key, profile);
  }
  return profile;
}

void collect_font_usage(const udm::Document& document, const std::vector<udm::Block>& blocks, UsageMap& usage) {
  collect_blocks(document, blocks, usage, 0);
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
