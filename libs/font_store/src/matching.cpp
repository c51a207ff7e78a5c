#include "fonts/matching.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "support/unicode.h"
#include "udm/transforms/math_glyphs.h"

namespace fonts {
namespace {

// Lower case as support::to_lower gives it; ASCII text, the usual font name, without ICU.
std::string lower_name(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return support::to_lower(s);
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool ascii_upper(unsigned char c) { return c >= 'A' && c <= 'Z'; }
bool ascii_lower(unsigned char c) { return c >= 'a' && c <= 'z'; }

// Whether an English word may begin at byte `i` of a name: at the name's start, after anything
// but a letter, or where the case turns a new word ("NanumPen", "HGMincho"). Inside a word it may
// not: "Open Sans" and "OpenSymbol" hold "pen" but are no pen fonts.
bool word_starts_at(std::string_view name, size_t i) {
  if (i == 0) return true;
  auto prev = static_cast<unsigned char>(name[i - 1]);
  auto cur = static_cast<unsigned char>(name[i]);
  if (!ascii_upper(prev) && !ascii_lower(prev)) return true;
  if (ascii_lower(prev) && ascii_upper(cur)) return true;
  return ascii_upper(prev) && ascii_upper(cur) && i + 1 < name.size() && ascii_lower(static_cast<unsigned char>(name[i + 1]));
}

// Korean words are found anywhere in the lower-cased names (their names run words together),
// English words only where a word of the name begins. The first class in the table's order that
// any name has a word of wins. Matching asks this for every font of every document, so each name
// is read once: at each letter only the English words beginning with it are tried.
std::optional<FontClass> class_of_names(std::initializer_list<std::string_view> names) {
  struct ClassWords {
    FontClass cls;
    std::vector<std::string_view> korean, english;  // English words are lower-case ASCII letters
  };
  static const ClassWords kWords[] = {
      {FontClass::Handwriting, {"손글씨", "필기", "붓"}, {"pen", "brush", "hand", "script"}},
      {FontClass::Sans, {"고딕", "돋움", "굴림"}, {"gothic", "dotum", "gulim", "sans", "goth"}},
      {FontClass::Serif,
       {"명조", "바탕"},
       {"myeongjo", "myungjo", "mincho", "batang", "serif", "song", "roman", "times", "minion", "garamond", "caslon",
        "baskerville", "georgia", "palatino", "century", "bodoni", "book"}},
  };
  constexpr size_t kClasses = std::size(kWords);
  struct Starting {
    size_t rank;  // the class's place in kWords
    std::string_view word;
  };
  static const auto kByFirstLetter = [] {
    std::array<std::vector<Starting>, 26> by;
    for (size_t r = 0; r < kClasses; ++r)
      for (std::string_view w : kWords[r].english) by[static_cast<size_t>(w[0] - 'a')].push_back({r, w});
    return by;
  }();

  size_t best = kClasses;
  for (std::string_view name : names) {
    bool ascii = true;
    for (char c : name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    // Korean words are not ASCII: only a name that is not can hold one.
    if (!ascii) {
      const std::string lowered = support::to_lower(name);
      for (size_t r = 0; r < best; ++r)
        for (std::string_view w : kWords[r].korean)
          if (lowered.find(w) != std::string::npos) {
            best = r;
            break;
          }
    }
    for (size_t i = 0; i < name.size() && best > 0; ++i) {
      // Only an ASCII letter turns into a lower-case letter by setting bit 5.
      const auto first = static_cast<unsigned char>(static_cast<unsigned char>(name[i]) | 0x20);
      if (first < 'a' || first > 'z') continue;
      for (const Starting& s : kByFirstLetter[first - 'a']) {
        if (s.rank >= best || s.word.size() > name.size() - i) continue;
        size_t k = 1;
        while (k < s.word.size() && (static_cast<unsigned char>(name[i + k]) | 0x20) == static_cast<unsigned char>(s.word[k]))
          ++k;
        if (k == s.word.size() && word_starts_at(name, i)) best = s.rank;
      }
    }
    if (best == 0) break;
  }
  if (best == kClasses) return std::nullopt;
  return kWords[best].cls;
}

// "Mono" or "Coding" as a word or a word's ending (NanumGothicCoding, Noto Sans Mono CJK KR; not
// Monotype).
bool monospaced_name(std::string_view name) {
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of(" -_", start);
    if (end == std::string_view::npos) end = name.size();
    std::string_view word = name.substr(start, end - start);
    if (word.ends_with("Mono") || word.ends_with("Coding")) return true;
    start = end + 1;
  }
  return false;
}

bool is_monospaced(const FontFace& f) {
  return f.panose[3] == 9 || monospaced_name(f.family) || (f.typographic_family && monospaced_name(*f.typographic_family));
}

// A family named in plain ASCII without a word that says CJK: matched among Latin faces first.
bool is_latin_family(std::string_view family) {
  for (char c : family)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  std::string lower = lower_name(family);
  for (std::string_view w : {"goth", "dotum", "gulim", "myeongjo", "myungjo", "mincho", "batang", "song", "ming", "hei",
                             "kai", "cjk", "hangul", "nanum"})
    if (lower.find(w) != std::string::npos) return false;
  size_t start = 0;
  while (start <= lower.size()) {
    size_t end = lower.find_first_of(" -_", start);
    if (end == std::string::npos) end = lower.size();
    std::string_view word = std::string_view(lower).substr(start, end - start);
    for (std::string_view w : {"kr", "jp", "sc", "tc", "hk", "k", "j"})
      if (word == w) return false;
    start = end + 1;
  }
  return true;
}

std::string two_decimals(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

uint32_t weight_gap(uint16_t a, uint16_t b) { return a > b ? a - b : b - a; }

bool subfamily_has_italic(const FontFace& f) { return f.subfamily.find("Italic") != std::string::npos; }

std::string display_name(const FontFace& f) { return face_display_name(f.family, f.subfamily); }

FaceChoice choice_of(const FontFace& f, std::optional<std::string> note, bool italic) {
  return FaceChoice{display_name(f), std::move(note), f.subfamily.starts_with("Bold"), italic};
}

struct Scored {
  const FontFace* face = nullptr;
  double score = 0;
  uint32_t gap = 0;
  std::string_view name;  // the face's display name, held by its facts
  std::optional<WidthProfile> profile;
};

// Lower score, then the closer weight, then the display name that sorts first.
bool better(const Scored& a, const Scored& b) {
  if (a.score != b.score) return a.score < b.score;
  if (a.gap != b.gap) return a.gap < b.gap;
  return a.name < b.name;
}

struct Wanted {
  FontClass family_class = FontClass::Sans;
  uint16_t weight = 400;
  bool italic = false;
  const FontFace* store_face = nullptr;
  std::optional<FontClass> style_class;  // what the document's names tell
  std::optional<WidthProfile> profile;
  std::optional<ScriptUsage> usage;
  bool latin_family = false;  // see is_latin_family
  bool allow_monospaced = false;  // the document's own face is monospaced
  const std::vector<FaceFacts>* facts = nullptr;  // one per installed face, in list order
  const ScriptUsage* usage_ptr() const { return usage ? &*usage : nullptr; }
};

// The class a Hangul candidate is sorted under.
std::optional<FontClass> hangul_candidate_class(const FontFace& f) {
  if (f.panose[0] == 3) return FontClass::Handwriting;
  if (f.family_class == 10) return FontClass::Handwriting;
  if (f.family_class == 8) return FontClass::Sans;
  return font_class_words(f.family, f.typographic_family);
}

// Which installed faces hold the characters a substitute must hold (every character of every
// script in `need`), asked face by face and remembered for one match: most matches stop at the
// first face they ask.
class Holders {
 public:
  Holders(const FontSetup& fonts, std::vector<ScriptCharacters> need)
      : fonts_(fonts), need_(std::move(need)), known_(fonts.installed_faces->size(), -1) {}

  const std::vector<ScriptCharacters>& need() const { return need_; }

  bool holds(size_t i) {
    if (known_[i] < 0) {
      const SharedCoverage c = coverage(fonts_, (*fonts_.installed_faces)[i]);
      bool all = c != nullptr;
      for (size_t k = 0; all && k < need_.size(); ++k) all = c->maps_all(need_[k].characters);
      known_[i] = all ? 1 : 0;
    }
    return known_[i] == 1;
  }

  // The characters an installed face maps; null when its file gives none.
  static SharedCoverage coverage(const FontSetup& fonts, const FontFace& f) {
    return f.postscript_name ? face_coverage(fonts, *f.postscript_name) : nullptr;
  }

 private:
  const FontSetup& fonts_;
  std::vector<ScriptCharacters> need_;
  std::vector<int8_t> known_;  // per installed face: -1 not asked, 0 no, 1 yes
};

// A face chosen for a family, with its place in the installed faces.
struct Chosen {
  FaceChoice choice;
  size_t face = 0;
};

struct ClassPick {
  size_t face = 0;
  std::optional<WidthProfile> profile;
};

// The order matching ranks candidates in: scored ones by score (then weight, then name),
// the rest by weight, then the larger family, then the name. `holders`, when given, takes the
// first of that order that holds the characters; without it the first wins.
std::optional<ClassPick> pick_of_candidates(const FontSetup& fonts, const Wanted& wanted,
                                            const std::vector<size_t>& candidates, bool latin, Holders* holders) {
  const std::vector<FontFace>& faces = *fonts.installed_faces;
  const std::vector<FaceFacts>& facts = *wanted.facts;
  auto family_size = [&](size_t i) { return latin ? facts[i].latin_family_size : facts[i].hangul_family_size; };
  auto holds = [&](size_t i) { return !holders || holders->holds(i); };

  // Scored faces of a pool, best first.
  auto scored = [&](const std::vector<size_t>& pool) {
    std::vector<std::pair<Scored, size_t>> out;
    for (size_t i : pool) {
      const FontFace* f = &faces[i];
      if (!f->postscript_name) continue;
      auto profile = average_advances(fonts, *f->postscript_name);
      if (!profile || profile->placeholder) continue;
      Scored s{f, 0, weight_gap(facts[i].weight, wanted.weight), facts[i].display_name, profile};
      s.score = profile_distance(*wanted.profile, *profile, wanted.usage_ptr()) + 0.0005 * s.gap;
      out.emplace_back(std::move(s), i);
    }
    std::stable_sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return better(a.first, b.first); });
    return out;
  };
  auto first_holder = [&](std::vector<std::pair<Scored, size_t>>&& ranked) -> std::optional<ClassPick> {
    for (auto& [s, i] : ranked)
      if (holds(i)) return ClassPick{i, std::move(s.profile)};
    return std::nullopt;
  };

  if (wanted.profile) {
    // The pool: the faces within 200 of the wanted weight (of those that hold the characters),
    // else all of them.
    std::vector<size_t> near, far;
    for (size_t i : candidates) (weight_gap(facts[i].weight, wanted.weight) <= 200 ? near : far).push_back(i);
    const bool near_holds = !near.empty() && (!holders || std::ranges::any_of(near, holds));
    if (near_holds) {
      if (auto p = first_holder(scored(near))) return p;
    } else {
      if (auto p = first_holder(scored(candidates))) return p;
    }
  }

  // Without metrics: the closest weight, then the larger family, then the name.
  std::vector<size_t> ranked = candidates;
  std::stable_sort(ranked.begin(), ranked.end(), [&](size_t a, size_t b) {
    uint32_t ga = weight_gap(facts[a].weight, wanted.weight), gb = weight_gap(facts[b].weight, wanted.weight);
    if (ga != gb) return ga < gb;
    if (family_size(a) != family_size(b)) return family_size(a) > family_size(b);
    return facts[a].display_name < facts[b].display_name;
  });
  for (size_t i : ranked)
    if (holds(i)) return ClassPick{i, std::nullopt};
  return std::nullopt;
}

// A face the class path may take: not hidden or a math face, upright, proportional unless the
// document's own face is not, and of a class.
bool class_candidate(const FontFace& f, const FaceFacts& x, const Wanted& wanted) {
  if (x.excluded || x.italic || (x.monospaced && !wanted.allow_monospaced)) return false;
  return f.has_hangul ? x.hangul_class.has_value() : x.face_class.has_value();
}

std::optional<ClassPick> faces_of_class(const FontSetup& fonts, const Wanted& wanted, FontClass asked,
                                        Holders* holders) {
  // A Latin family takes the Latin faces of its class when there are some, every other family
  // (and a Latin one without) the Hangul faces. Characters to hold go on to the next group when
  // no face of one holds them: a non-Latin family then takes a Latin face that does.
  const std::vector<FontFace>& faces = *fonts.installed_faces;
  const std::vector<FaceFacts>& facts = *wanted.facts;
  std::vector<bool> groups;  // true: Latin faces
  if (wanted.latin_family) groups.push_back(true);
  groups.push_back(false);
  if (holders && !wanted.latin_family) groups.push_back(true);
  for (bool latin : groups) {
    std::vector<size_t> candidates;
    for (size_t i = 0; i < faces.size(); ++i) {
      const FaceFacts& x = facts[i];
      if (faces[i].has_hangul == latin || !class_candidate(faces[i], x, wanted)) continue;
      if ((latin ? x.face_class : x.hangul_class) != asked) continue;
      candidates.push_back(i);
    }
    if (candidates.empty()) continue;
    auto pick = pick_of_candidates(fonts, wanted, candidates, latin, holders);
    if (pick || !holders) return pick;
  }
  return std::nullopt;
}

std::optional<Chosen> latin_path(const FontSetup& fonts, const Wanted& wanted, Holders* holders) {
  std::optional<FontClass> cls;
  if (wanted.store_face) cls = face_class(*wanted.store_face);
  if (!cls) cls = wanted.style_class;
  const FontClass wanted_class = cls.value_or(FontClass::Sans);

  WidthProfile latin_wanted = *wanted.profile;
  latin_wanted.hangul.reset();
  const uint16_t wanted_side = wanted.profile->width_class;
  auto side = [](uint16_t w) { return w < 5 ? -1 : w == 5 ? 0 : 1; };

  std::vector<std::pair<Scored, size_t>> ranked;
  const std::vector<FontFace>& faces = *fonts.installed_faces;
  for (size_t i = 0; i < faces.size(); ++i) {
    const FontFace& f = faces[i];
    const FaceFacts& facts = (*wanted.facts)[i];
    if (facts.excluded || (facts.monospaced && !wanted.allow_monospaced)) continue;
    if (facts.italic != wanted.italic) continue;
    if (facts.face_class != wanted_class) continue;
    uint32_t gap = weight_gap(facts.weight, wanted.weight);
    if (gap > 200 || !f.postscript_name) continue;
    auto profile = average_advances(fonts, *f.postscript_name);
    if (!profile || profile->placeholder || profile->cjk || !profile->latin) continue;
    if (side(profile->width_class) != side(wanted_side)) continue;
    Scored s{&f, 0, gap, facts.display_name, profile};
    s.score = profile_distance(latin_wanted, *profile, wanted.usage_ptr()) + 0.0005 * gap;
    ranked.emplace_back(std::move(s), i);
  }
  std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return better(a.first, b.first); });
  for (auto& [best, i] : ranked) {
    if (holders && !holders->holds(i)) continue;
    const FontFace& w = *best.face;
    std::string note = std::string("latin ") + font_class_name(wanted_class) + " weight " +
                       std::to_string(wanted.weight) + " → " + std::string(best.name) + " (latin " +
                       font_class_name(face_class(w).value_or(FontClass::Sans)) +
                       ", from the font file, closest metrics: Latin width " + two_decimals(*wanted.profile->latin) +
                       " → " + two_decimals(*best.profile->latin) + " em)";
    return Chosen{choice_of(w, std::move(note), wanted.italic || w.subfamily.ends_with("Italic")), i};
  }
  return std::nullopt;
}

std::optional<Chosen> class_path(const FontSetup& fonts, const Wanted& wanted, Holders* holders) {
  // The family's class, then sans; characters to hold try the other classes last.
  std::vector<FontClass> classes{wanted.family_class};
  if (wanted.family_class != FontClass::Sans) classes.push_back(FontClass::Sans);
  if (holders)
    for (FontClass c : {FontClass::Sans, FontClass::Serif, FontClass::Handwriting})
      if (std::ranges::find(classes, c) == classes.end()) classes.push_back(c);
  std::optional<ClassPick> pick;
  FontClass found_by = wanted.family_class;
  for (FontClass c : classes) {
    pick = faces_of_class(fonts, wanted, c, holders);
    found_by = c;
    if (pick) break;
  }
  if (!pick) return std::nullopt;
  const FontFace& w = (*fonts.installed_faces)[pick->face];
  std::string note = std::string(font_class_name(wanted.family_class)) + " weight " + std::to_string(wanted.weight) +
                     " → " + display_name(w) + " (" + font_class_name(found_by);
  if (wanted.store_face) note += ", from the font file";
  if (wanted.profile && wanted.profile->hangul && pick->profile && pick->profile->hangul)
    note += ", closest metrics: Hangul width " + two_decimals(*wanted.profile->hangul) + " → " +
            two_decimals(*pick->profile->hangul) + " em";
  note += ")";
  return Chosen{choice_of(w, std::move(note), wanted.italic), pick->face};
}

}  // namespace

const char* font_class_name(FontClass c) {
  switch (c) {
    case FontClass::Sans: return "sans";
    case FontClass::Serif: return "serif";
    case FontClass::Handwriting: return "handwriting";
  }
  return "sans";
}

std::optional<FontClass> font_style_class(std::string_view family, std::string_view name, std::string_view full_name,
                                          std::string_view postscript_name) {
  return class_of_names({family, name, full_name, postscript_name});
}

std::optional<FontClass> font_class_words(std::string_view family, std::optional<std::string_view> typographic_family) {
  return class_of_names({family, typographic_family.value_or("")});
}

std::optional<FontClass> face_class(const FontFace& f) {
  if (f.family_class == 10 || f.panose[0] == 3) return FontClass::Handwriting;
  if (f.family_class >= 1 && f.family_class <= 7) return FontClass::Serif;
  if (f.family_class == 8) return FontClass::Sans;
  if (f.panose[0] == 2) {
    if (f.panose[1] >= 11 && f.panose[1] <= 13) return FontClass::Sans;
    if (f.panose[1] >= 2 && f.panose[1] <= 10) return FontClass::Serif;
  }
  return font_class_words(f.family, f.typographic_family);
}

uint16_t font_weight_from_name(std::string_view text) {
  std::string lowered = lower_name(text);
  std::string s;
  s.reserve(lowered.size());
  for (char c : lowered)
    if (c != ' ' && c != '-' && c != '_') s.push_back(c);
  auto has = [&](std::string_view w) { return s.find(w) != std::string::npos; };
  if (has("thin") || has("hairline")) return 100;
  if (has("extralight") || has("ultralight")) return 200;
  if (has("light")) return 300;
  if (has("medium")) return 500;
  if (has("semibold") || has("demibold")) return 600;
  if (has("demi")) return 600;
  if (has("extrabold") || has("ultrabold")) return 800;
  if (has("black") || has("heavy")) return 900;
  if (has("bold")) return 700;
  return 400;
}

uint16_t face_weight(const FontFace& f) {
  if (f.weight != 400) return f.weight;
  uint16_t named = font_weight_from_name(f.typographic_family.value_or(f.family) + " " + f.subfamily);
  return named != 400 ? named : f.weight;
}

bool is_italic_style(std::string_view text) {
  std::string s(text);
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return s.find("italic") != std::string::npos || s.find("oblique") != std::string::npos;
}

PageFaces measuring_faces(const FontSetup& fonts, const udm::Document& document) {
  PageFaces out;
  // Family keys of the installed faces (typographic family first, then display name): those the
  // fonts block carries, else made on the first substitute asked for.
  const std::vector<FaceFacts>* facts =
      fonts.installed_faces && fonts.installed_facts && fonts.installed_facts->size() == fonts.installed_faces->size()
          ? fonts.installed_facts.get()
          : nullptr;
  std::vector<std::pair<std::string, std::string>> family_keys;
  auto keys_of = [&](size_t i) -> std::pair<std::string_view, std::string_view> {
    if (facts) return {(*facts)[i].family_key, (*facts)[i].display_key};
    return {family_keys[i].first, family_keys[i].second};
  };
  // Many of a document's fonts take the same substitute: each is looked for once.
  std::map<std::tuple<std::string, bool, bool>, std::shared_ptr<const FaceMetrics>> substitutes;
  auto substitute = [&](const FaceChoice& choice) -> std::shared_ptr<const FaceMetrics> {
    if (!fonts.installed_faces) return nullptr;
    auto [known, fresh] = substitutes.try_emplace({choice.name, choice.bold, choice.italic});
    if (!fresh) return known->second;
    const std::vector<FontFace>& faces = *fonts.installed_faces;
    if (!facts && family_keys.empty())
      for (const FontFace& f : faces)
        family_keys.emplace_back(font_name_key(f.typographic_family.value_or(f.family)),
                                 font_name_key(face_display_name(f.family, f.subfamily)));
    const std::string wanted = font_name_key(choice.name);
    const FontFace* best = nullptr;
    int best_score = 3;
    for (size_t i = 0; i < faces.size(); ++i) {
      const FontFace& f = faces[i];
      if (!f.postscript_name) continue;
      if (auto [family, display] = keys_of(i); family != wanted && display != wanted) continue;
      int score = int(choice.bold != f.subfamily.starts_with("Bold")) + int(choice.italic != f.subfamily.ends_with("Italic"));
      if (score < best_score) {
        best = &f;
        best_score = score;
      }
    }
    if (!best) return nullptr;
    const std::filesystem::path* path = fonts.face_path(font_name_key(*best->postscript_name));
    known->second = path ? shared_font_face(*path, *best->postscript_name) : nullptr;
    return known->second;
  };
  for (const auto& [family_key, family] : document.fonts) {
    for (const udm::IdmlFont& font : family.fonts) {
      if (!font.post_script_name) continue;
      std::string key = font_name_key(*font.post_script_name);
      if (out.contains(key)) continue;
      std::shared_ptr<const FaceMetrics> face;
      if (auto it = fonts.page_faces.find(key); it != fonts.page_faces.end()) face = it->second;
      std::optional<FaceChoice> choice;
      if (!face) choice = match_font_face(fonts, family.name, font.font_style_name, document);
      if (!face && !(choice && choice->note))
        if (const std::filesystem::path* path = fonts.face_path(key)) face = shared_font_face(*path, *font.post_script_name);
      if (!face && choice && choice->note) face = substitute(*choice);
      if (face) out.emplace(std::move(key), std::move(face));
    }
  }
  return out;
}

namespace {

// The face matched for a family and style, `entry` being the document's record of the family.
std::optional<FaceChoice> match_uncached(const FontSetup& fonts, std::string_view family,
                                         std::optional<std::string_view> style_in, const udm::Document& document,
                                         const udm::IdmlFontFamily* entry, const std::vector<FaceFacts>& facts);

std::vector<FaceFacts> facts_of(const std::vector<FontFace>& faces) {
  std::vector<FaceFacts> out;
  out.reserve(faces.size());
  for (const FontFace& f : faces) {
    FaceFacts x;
    // Math and symbol families never stand in for text faces.
    x.excluded = f.family.starts_with('.') || udm::is_math_font(f.family);
    x.italic = subfamily_has_italic(f);
    x.hangul_class = hangul_candidate_class(f);
    x.face_class = face_class(f);
    x.weight = face_weight(f);
    x.monospaced = is_monospaced(f);
    if (f.postscript_name) x.postscript_key = font_name_key(*f.postscript_name);
    x.full_name_key = font_name_key(f.family + " " + f.subfamily);
    x.display_name = display_name(f);
    x.family_key = font_name_key(f.typographic_family.value_or(f.family));
    x.display_key = font_name_key(x.display_name);
    out.push_back(std::move(x));
  }
  // Family sizes among the Hangul candidates of each class, as faces_of_class ranks them.
  auto family_of = [](const FontFace& f) -> std::string_view {
    return f.typographic_family ? std::string_view(*f.typographic_family) : std::string_view(f.family);
  };
  auto candidate = [&](size_t i) { return !out[i].excluded && !out[i].italic && !out[i].monospaced; };
  auto class_of = [&](size_t i) { return faces[i].has_hangul ? out[i].hangul_class : out[i].face_class; };
  std::map<std::tuple<bool, FontClass, std::string_view>, uint32_t> sizes;
  for (size_t i = 0; i < faces.size(); ++i)
    if (candidate(i) && class_of(i)) ++sizes[{faces[i].has_hangul, *class_of(i), family_of(faces[i])}];
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!candidate(i) || !class_of(i)) continue;
    uint32_t n = sizes[{faces[i].has_hangul, *class_of(i), family_of(faces[i])}];
    (faces[i].has_hangul ? out[i].hangul_family_size : out[i].latin_family_size) = n;
  }
  return out;
}

}  // namespace

std::shared_ptr<const std::vector<FaceFacts>> installed_face_facts(const std::vector<FontFace>& faces) {
  return std::make_shared<const std::vector<FaceFacts>>(facts_of(faces));
}

namespace {

// Calls `use` with the document's usage and characters of every family: the fonts block's cache,
// filled by one walk over the document the first time a document asks. A fonts block without the
// cache has no usage (walking the document for every family asked would not be linear).
template <typename Use>
void with_document_usage(const FontSetup& fonts, const udm::Document& document, Use&& use) {
  if (!fonts.usage_cache) {
    use(UsageMap{}, CharacterMap{});
    return;
  }
  UsageCache& cache = *fonts.usage_cache;
  bool fresh;
  {
    std::lock_guard guard(cache.lock);
    fresh = cache.document == &document;
  }
  if (!fresh) {
    // The document is walked without holding the lock.
    UsageMap usage;
    CharacterMap characters;
    collect_document_usage(document, usage, characters);
    std::lock_guard guard(cache.lock);
    cache.usage = std::move(usage);
    cache.characters = std::move(characters);
    cache.document = &document;
  }
  std::lock_guard guard(cache.lock);
  use(cache.usage, cache.characters);
}

// What of `need` the installed faces can hold in one face: each script's characters that some
// face the class path may take maps, then, the scripts set most first, each script that a face
// holds together with those kept before it.
std::vector<ScriptCharacters> holdable(const FontSetup& fonts, const Wanted& wanted,
                                       const std::vector<ScriptCharacters>& need) {
  const std::vector<FontFace>& faces = *fonts.installed_faces;
  std::vector<SharedCoverage> keep;  // holds what `coverages` points at
  std::vector<const CharCoverage*> coverages;
  for (size_t i = 0; i < faces.size(); ++i) {
    if (!class_candidate(faces[i], (*wanted.facts)[i], wanted)) continue;
    if (SharedCoverage c = Holders::coverage(fonts, faces[i])) {
      coverages.push_back(c.get());
      keep.push_back(std::move(c));
    }
  }
  std::vector<ScriptCharacters> mappable;
  for (const ScriptCharacters& sc : need) {
    ScriptCharacters m{sc.script, sc.count, {}};
    for (char32_t ch : sc.characters)
      if (std::ranges::any_of(coverages, [ch](const CharCoverage* c) { return c->maps(ch); })) m.characters.push_back(ch);
    if (!m.characters.empty()) mappable.push_back(std::move(m));
  }
  std::vector<ScriptCharacters> kept;
  std::vector<const CharCoverage*> holding = coverages;  // the faces that hold all of `kept`
  for (ScriptCharacters& sc : mappable) {
    std::vector<const CharCoverage*> still;
    for (const CharCoverage* c : holding)
      if (c->maps_all(sc.characters)) still.push_back(c);
    if (still.empty()) continue;
    holding = std::move(still);
    kept.push_back(std::move(sc));
  }
  return kept;
}

// The end of a substitute's note naming the scripts of the family's text that the chosen face
// does not hold (all of a script's characters, or some); empty when it holds them all.
std::string left_without_face(const std::vector<ScriptCharacters>& need, const CharCoverage* chosen) {
  std::vector<std::string> items;
  for (const ScriptCharacters& sc : need) {
    const size_t mapped = chosen ? chosen->count_mapped(sc.characters) : 0;
    if (mapped == sc.characters.size()) continue;
    items.push_back((mapped == 0 ? "" : "some ") + support::script_name(sc.script));
  }
  if (items.empty()) return {};
  std::string list = items.front();
  for (size_t k = 1; k < items.size(); ++k) list += (k + 1 == items.size() ? " and " : ", ") + items[k];
  return ", " + list + " characters left without a face";
}

// The document's record of a family: by its key, else by its name.
const udm::IdmlFontFamily* family_entry(const udm::Document& document, std::string_view family) {
  if (auto it = document.fonts.find(family); it != document.fonts.end()) return &it->second;
  for (const auto& [key, f] : document.fonts)
    if (f.name == family) return &f;
  return nullptr;
}

// The record of a family that matching reads for a style: the one of that style (by its name or
// its native name), else the Regular one, else the first; none without records.
const udm::IdmlFont* style_font(const udm::IdmlFontFamily* entry, const std::string& style) {
  if (!entry || entry->fonts.empty()) return nullptr;
  for (const auto& f : entry->fonts)
    if (f.font_style_name == style || f.font_style_name_native == style) return &f;
  for (const auto& f : entry->fonts)
    if (f.font_style_name == "Regular") return &f;
  return &entry->fonts.front();
}

// Answers that depend on nothing but the font's own records and the installed faces, kept for
// the process with the list of installed faces they were found in: those for a family no file of
// the conversion gives a face of (nothing to measure, none of the document's text to weigh)
// under no font map. Documents share their fonts (InDesign's own defaults are in nearly every
// one), and each answer walks every installed face.
struct SharedAnswers {
  std::mutex lock;
  std::shared_ptr<const std::vector<FontFace>> faces;  // kept alive: answers hold for this list
  std::unordered_map<std::string, std::optional<FaceChoice>> answers;  // by the inputs' text
};

SharedAnswers& shared_answers() {
  static SharedAnswers answers;
  return answers;
}

constexpr size_t kMaxSharedAnswers = 4096;

// The text of everything a shareable answer depends on besides the installed faces: the family,
// the style asked, the record matching reads for it and the characters the document sets in the
// family. None when the answer depends on more (a font map, a face of that record's in the
// document's own or an installed file).
std::optional<std::string> shared_answer_key(const FontSetup& fonts, std::string_view family,
                                             std::optional<std::string_view> style, const udm::IdmlFontFamily* entry,
                                             const udm::Document& document) {
  if (!fonts.map.empty()) return std::nullopt;
  const udm::IdmlFont* font = style_font(entry, std::string(style.value_or("Regular")));
  if (font && font->post_script_name) {
    const std::string ps_key = font_name_key(*font->post_script_name);
    if (fonts.store_faces.contains(ps_key) || fonts.face_path(ps_key)) return std::nullopt;
  }
  std::string key;
  auto put = [&](std::string_view s) {
    key += std::to_string(s.size());
    key += ':';
    key += s;
  };
  auto put_optional = [&](const std::optional<std::string_view>& s) {
    if (!s) {
      key += '-';
      return;
    }
    key += '+';
    put(*s);
  };
  put(family);
  put_optional(style);
  with_document_usage(fonts, document, [&](const UsageMap&, const CharacterMap& characters) {
    auto it = characters.find(family);
    put(it != characters.end() ? std::string_view(it->second.digest) : std::string_view());
  });
  if (!font) return key + 'N';
  key += 'F';
  put(font->name);
  put(font->font_style_name);
  put_optional(font->post_script_name);
  put_optional(font->font_type);
  put_optional(font->status);
  put_optional(font->full_name);
  put_optional(font->font_style_name_native);
  return key;
}

// match_uncached, with the answers that can be shared taken from and given to the process's.
std::optional<FaceChoice> match_shared(const FontSetup& fonts, std::string_view family,
                                       std::optional<std::string_view> style, const udm::Document& document,
                                       const std::vector<FaceFacts>& facts) {
  const udm::IdmlFontFamily* entry = family_entry(document, family);
  const std::optional<std::string> key = shared_answer_key(fonts, family, style, entry, document);
  if (!key) return match_uncached(fonts, family, style, document, entry, facts);
  SharedAnswers& shared = shared_answers();
  {
    std::lock_guard guard(shared.lock);
    if (shared.faces == fonts.installed_faces) {
      if (auto it = shared.answers.find(*key); it != shared.answers.end()) return it->second;
    }
  }
  std::optional<FaceChoice> answer = match_uncached(fonts, family, style, document, entry, facts);
  std::lock_guard guard(shared.lock);
  if (shared.faces != fonts.installed_faces || shared.answers.size() >= kMaxSharedAnswers) {
    shared.answers.clear();
    shared.faces = fonts.installed_faces;
  }
  shared.answers.emplace(*key, answer);
  return answer;
}

}  // namespace

std::optional<FaceChoice> match_font_face(const FontSetup& fonts, std::string_view family,
                                          std::optional<std::string_view> style_in, const udm::Document& document) {
  if (!fonts.installed_faces) return std::nullopt;
  const std::vector<FaceFacts>* given =
      fonts.installed_facts && fonts.installed_facts->size() == fonts.installed_faces->size()
          ? fonts.installed_facts.get()
          : nullptr;
  if (!fonts.match_cache)
    return given ? match_shared(fonts, family, style_in, document, *given)
                 : match_shared(fonts, family, style_in, document, facts_of(*fonts.installed_faces));
  // An absent style and "Regular" are asked apart: the answer's flags depend on it.
  std::pair<std::string, std::string> key{std::string(family), style_in ? "+" + std::string(*style_in) : "-"};
  const std::vector<FaceFacts>* facts = nullptr;
  {
    std::lock_guard guard(fonts.match_cache->lock);
    MatchCache& cache = *fonts.match_cache;
    // Answers hold for one document and one list of installed faces.
    const void* faces_now = fonts.installed_faces->data();
    if (cache.facts_for != faces_now || cache.faces_count != fonts.installed_faces->size() ||
        (!given && cache.facts.size() != fonts.installed_faces->size())) {
      if (given) cache.facts.clear();
      else cache.facts = facts_of(*fonts.installed_faces);
      cache.facts_for = faces_now;
      cache.faces_count = fonts.installed_faces->size();
      cache.answers.clear();
    }
    if (cache.document != &document) {
      cache.answers.clear();
      cache.document = &document;
    } else if (auto it = cache.answers.find(key); it != cache.answers.end()) {
      return it->second;
    }
    facts = given ? given : &fonts.match_cache->facts;
  }
  std::optional<FaceChoice> answer = match_shared(fonts, family, style_in, document, *facts);
  std::lock_guard guard(fonts.match_cache->lock);
  if (fonts.match_cache->document == &document) fonts.match_cache->answers.emplace(std::move(key), answer);
  return answer;
}

namespace {

std::optional<FaceChoice> match_uncached(const FontSetup& fonts, std::string_view family,
                                         std::optional<std::string_view> style_in, const udm::Document& document,
                                         const udm::IdmlFontFamily* entry, const std::vector<FaceFacts>& facts) {
  if (fonts.map.contains(std::string(family))) return std::nullopt;
  if (entry && !entry->fonts.empty() && entry->fonts.front().post_script_name) {
    const std::string& ps = *entry->fonts.front().post_script_name;
    if (fonts.map.contains(ps.substr(0, ps.find('-')))) return std::nullopt;
  }

  std::string style(style_in.value_or("Regular"));
  const udm::IdmlFont* font = style_font(entry, style);
  if (font && font->font_style_name != style && font->font_style_name_native == style) style = font->font_style_name;

  // Installed under its own name.
  if (font) {
    const FontFace* own = nullptr;
    const std::vector<FontFace>& faces = *fonts.installed_faces;
    if (font->post_script_name) {
      std::string key = font_name_key(*font->post_script_name);
      for (size_t i = 0; i < faces.size(); ++i)
        if (facts[i].postscript_key && *facts[i].postscript_key == key) {
          own = &faces[i];
          break;
        }
    }
    if (!own && font->full_name) {
      std::string key = font_name_key(*font->full_name);
      for (size_t i = 0; i < faces.size(); ++i)
        if (facts[i].full_name_key == key) {
          own = &faces[i];
          break;
        }
    }
    if (own) return choice_of(*own, std::nullopt, own->subfamily.ends_with("Italic"));
  }

  Wanted wanted;
  wanted.facts = &facts;
  if (font && font->post_script_name) {
    auto it = fonts.store_faces.find(font_name_key(*font->post_script_name));
    if (it != fonts.store_faces.end()) wanted.store_face = &it->second;
  }
  wanted.style_class =
      font ? font_style_class(family, font->name, font->full_name.value_or(""), font->post_script_name.value_or(""))
           : font_style_class(family, "", "", "");
  std::optional<FontClass> cls = wanted.style_class;
  if (!cls && wanted.store_face)
    cls = (wanted.store_face->panose[0] == 3 || wanted.store_face->family_class == 10) ? FontClass::Handwriting
                                                                                       : FontClass::Sans;
  wanted.family_class = cls.value_or(FontClass::Sans);
  wanted.weight = font_weight_from_name(style);
  if (wanted.store_face && !(wanted.store_face->weight == 400 && wanted.weight != 400))
    wanted.weight = wanted.store_face->weight;
  wanted.italic = is_italic_style(style);
  wanted.latin_family = is_latin_family(family);
  wanted.allow_monospaced = wanted.store_face && is_monospaced(*wanted.store_face);
  if (font && font->post_script_name) wanted.profile = average_advances(fonts, *font->post_script_name);

  // The family's text: its usage weighs the metrics (with a profile to compare), its characters
  // are what a substitute must hold.
  std::vector<ScriptCharacters> need;
  with_document_usage(fonts, document, [&](const UsageMap& usage, const CharacterMap& characters) {
    if (wanted.profile)
      if (auto it = usage.find(std::string(family)); it != usage.end()) wanted.usage = it->second;
    if (auto it = characters.find(family); it != characters.end()) need = it->second.scripts;
  });

  auto choose = [&](Holders* holders) -> std::optional<Chosen> {
    if (wanted.profile && !wanted.profile->hangul && wanted.profile->latin)
      if (auto c = latin_path(fonts, wanted, holders)) return c;
    return class_path(fonts, wanted, holders);
  };
  if (need.empty()) {
    auto c = choose(nullptr);
    if (!c) return std::nullopt;
    return std::move(c->choice);
  }
  Holders all(fonts, need);
  if (auto c = choose(&all)) return std::move(c->choice);

  // No face the rules may take holds all of it: hold what installed faces can, the scripts the
  // family sets most first; the rest is named in the note.
  std::optional<Chosen> c;
  std::vector<ScriptCharacters> held = holdable(fonts, wanted, need);
  if (!held.empty()) {
    Holders some(fonts, std::move(held));
    c = choose(&some);
  }
  if (!c) c = choose(nullptr);
  if (!c) return std::nullopt;
  const SharedCoverage coverage = Holders::coverage(fonts, (*fonts.installed_faces)[c->face]);
  if (c->choice.note) *c->choice.note += left_without_face(need, coverage.get());
  return std::move(c->choice);
}

}  // namespace

}  // namespace fonts
