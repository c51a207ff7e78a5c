// Width profiles of faces and the script usage of families in a document: what font matching
// compares to pick a substitute that takes about the same room. The characters each family sets
// and those each face maps: what a substitute must hold.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/fs.h"
#include "udm/document.h"

namespace fonts {

struct FontSetup;
namespace detail {
class FtFace;
}

struct WidthProfile {
  std::optional<double> hangul;
  std::optional<double> latin;
  std::optional<double> digits;
  std::optional<double> punctuation;
  double line_height = 0;
  uint16_t width_class = 5;
  bool placeholder = false;  // control characters share the space glyph
  bool cjk = false;
  bool operator==(const WidthProfile&) const = default;
};

struct ScriptUsage {
  double hangul = 0, latin = 0, digits = 0, punctuation = 0;
  bool operator==(const ScriptUsage&) const = default;
};

using UsageMap = std::map<std::string, ScriptUsage>;  // family as written -> usage

// The characters of one script that a family sets in the document: what a substitute for the
// family must hold. Characters shared by scripts (Common, Inherited) belong to none.
struct ScriptCharacters {
  int32_t script = 0;                // ICU script code
  uint64_t count = 0;                // characters set, repeats included
  std::vector<char32_t> characters;  // distinct, ascending
  bool operator==(const ScriptCharacters&) const = default;
};
struct FamilyCharacters {
  std::vector<ScriptCharacters> scripts;  // the most set first, then by script code
  // A digest of the scripts and their characters in that order: answers shared between
  // documents are shared only for the same characters.
  std::string digest;
  bool operator==(const FamilyCharacters&) const = default;
};
using CharacterMap = std::map<std::string, FamilyCharacters, std::less<>>;  // family as written

// The characters a face maps, as ascending inclusive ranges.
struct CharCoverage {
  std::vector<std::pair<char32_t, char32_t>> ranges;
  bool symbol = false;  // a symbol map: a character up to U+00FF is also found at U+F000 + it
  bool maps(char32_t c) const;
  // Whether every one of the ascending characters is mapped.
  bool maps_all(const std::vector<char32_t>& ascending) const;
  // How many of them are mapped.
  size_t count_mapped(const std::vector<char32_t>& ascending) const;
};
using SharedCoverage = std::shared_ptr<const CharCoverage>;

// Profiles of installed faces, kept by whoever keeps the list of installed fonts for as long as
// that list holds: a face's profile depends only on its file. Used for a name key only while the
// conversion finds it in the same file as the installed list (`paths`).
struct KeptProfiles {
  std::shared_ptr<const std::map<std::string, std::filesystem::path>> paths;  // name key -> installed file
  std::mutex lock;
  std::map<std::string, std::optional<WidthProfile>, std::less<>> entries;  // name key -> profile or none
  std::map<std::string, SharedCoverage, std::less<>> coverage;              // name key -> coverage or null
};

// Per-conversion caches of the fonts block, each behind its own lock.
struct WidthProfileCache {
  std::mutex lock;
  std::map<std::string, std::optional<WidthProfile>> entries;  // name key -> profile or none
  std::map<std::string, SharedCoverage> coverage;              // name key -> coverage or null
  // The font file mapped last: the faces of one collection are usually measured one after
  // another. Mapped, not read: measuring touches a few tables of what may be a large file.
  std::filesystem::path last_path;
  std::shared_ptr<const support::MappedFile> last_file;
  std::shared_ptr<KeptProfiles> kept;  // installed faces' profiles across conversions, when kept
  // The profiles of the document's own faces (its fonts folder's), kept with that folder.
  std::shared_ptr<KeptProfiles> kept_own;
};
struct UsageCache {
  std::mutex lock;
  const udm::Document* document = nullptr;  // whose usage `usage` and `characters` hold
  UsageMap usage;
  CharacterMap characters;
};

// The width profile of a PostScript name's face, found through the fonts block's face paths;
// every answer, none included, is cached.
std::optional<WidthProfile> average_advances(const FontSetup& fonts, std::string_view postscript_name);

// The mean advance in em over the sample's characters the face maps.
std::optional<double> sample_average_advance(const detail::FtFace& face, std::u32string_view sample);

// The characters a PostScript name's face maps, found like its profile; every answer, none
// included, is cached.
SharedCoverage face_coverage(const FontSetup& fonts, std::string_view postscript_name);

void collect_font_usage(const udm::Document& document, const std::vector<udm::Block>& blocks, UsageMap& usage);
// One walk over the document: the usage of every family over the body text of every section (as
// collect_font_usage counts it), and the characters of every family over all its text (bodies,
// headers, footers and notes).
void collect_document_usage(const udm::Document& document, UsageMap& usage, CharacterMap& characters);

double profile_distance(const WidthProfile& wanted, const WidthProfile& candidate, const ScriptUsage* usage);
double profile_distance_fixed(const WidthProfile& wanted, const WidthProfile& candidate);

}  // namespace fonts
