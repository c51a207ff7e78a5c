// The glyph maps: reading a map, resolving its aliases, the two built-in maps, and decoding a
// run's characters through a family's map.
#include <cstdio>

#include "support/json.h"
#include "support/unicode.h"
#include "support/utf8.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

namespace detail {
extern const std::string_view kEhGlyphsJson;
extern const std::string_view kNpGlyphsJson;
}  // namespace detail

namespace {

using support::JsonMember;
using support::JsonNode;
using Kind = JsonNode::Kind;

std::string missing(std::string_view field) { return "missing field `" + std::string(field) + "`"; }
std::string duplicate(std::string_view field) { return "duplicate field `" + std::string(field) + "`"; }

bool is_number(const JsonNode& n) { return n.kind == Kind::Int || n.kind == Kind::Uint || n.kind == Kind::Float; }

// Readers of one field value; null means absent wherever a field is optional.
std::expected<std::optional<std::string>, std::string> opt_text(const JsonNode& n) {
  if (n.kind == Kind::Null) return std::nullopt;
  if (n.kind != Kind::String) return std::unexpected(support::invalid_type(n, "a string"));
  return n.text;
}
std::expected<std::optional<double>, std::string> opt_number(const JsonNode& n) {
  if (n.kind == Kind::Null) return std::nullopt;
  if (!is_number(n)) return std::unexpected(support::invalid_type(n, "f64"));
  return n.number;
}
std::expected<bool, std::string> flag(const JsonNode& n) {
  if (n.kind == Kind::Null) return false;
  if (n.kind != Kind::Bool) return std::unexpected(support::invalid_type(n, "a boolean"));
  return n.boolean;
}
// Whole numbers come in two kinds, and both are accepted as long as they are not negative; a Float
// is refused even when it has no fraction.
std::expected<std::optional<uint64_t>, std::string> opt_count(const JsonNode& n) {
  if (n.kind == Kind::Null) return std::nullopt;
  if (n.kind == Kind::Uint) return n.unsigned_integer;
  if (n.kind == Kind::Int && n.integer >= 0) return static_cast<uint64_t>(n.integer);
  if (n.kind == Kind::Int) return std::unexpected("invalid value: integer `" + n.text + "`, expected u64");
  return std::unexpected(support::invalid_type(n, "u64"));
}

// Refuses a known field given twice; unknown fields are not looked at.
class Seen {
 public:
  explicit Seen(std::initializer_list<std::string_view> known) : known_(known) {}
  // Whether the key is known; an error when it was seen before.
  std::expected<bool, std::string> take(std::string_view key) {
    for (size_t i = 0; i < known_.size(); ++i) {
      if (known_[i] != key) continue;
      if (seen_ & (1u << i)) return std::unexpected(duplicate(key));
      seen_ |= 1u << i;
      return true;
    }
    return false;
  }
  // Tells whether take has met the key; used after the loop to find a required field that never
  // came.
  bool has(std::string_view key) const {
    for (size_t i = 0; i < known_.size(); ++i)
      if (known_[i] == key) return seen_ & (1u << i);
    return false;
  }

 private:
  std::vector<std::string_view> known_;
  uint32_t seen_ = 0;
};

// Reads one glyph. Only "t" is required; other fields may be absent or null, and an unknown key is
// skipped without checking its value.
std::expected<GlyphEntry, std::string> read_entry(const JsonNode& node) {
  if (node.kind != Kind::Object) return std::unexpected(support::invalid_type(node, "struct GlyphEntry"));
  GlyphEntry e;
  Seen seen{"t", "p", "script", "w", "adv", "acc", "n", "i", "b", "fence"};
  for (const JsonMember& m : node.members) {
    auto known = seen.take(m.key);
    if (!known) return std::unexpected(known.error());
    if (!*known) continue;
    // The lambdas cannot return from read_entry, so they leave their message here and the check at
    // the end of each turn passes it on. Empty means the field was read.
    std::string err;
    auto text_into = [&](std::optional<std::string>& out) {
      if (auto v = opt_text(m.value))
        out = *v;
      else
        err = v.error();
    };
    auto number_into = [&](std::optional<double>& out) {
      if (auto v = opt_number(m.value))
        out = *v;
      else
        err = v.error();
    };
    auto flag_into = [&](bool& out) {
      if (auto v = flag(m.value))
        out = *v;
      else
        err = v.error();
    };
    if (m.key == "t") {
      // Does not go through opt_text, because null is no valid value for "t".
      if (m.value.kind != Kind::String) return std::unexpected(support::invalid_type(m.value, "a string"));
      e.t = m.value.text;
    } else if (m.key == "p") {
      text_into(e.p);
    } else if (m.key == "script") {
      text_into(e.script);
    } else if (m.key == "acc") {
      text_into(e.acc);
    } else if (m.key == "w") {
      number_into(e.w);
    } else if (m.key == "adv") {
      number_into(e.adv);
    } else if (m.key == "n") {
      if (auto v = opt_count(m.value))
        e.n = *v;
      else
        err = v.error();
    } else if (m.key == "i") {
      flag_into(e.i);
    } else if (m.key == "b") {
      flag_into(e.b);
    } else {
      // Takes whatever known name is left, which is "fence". A name added to the list above needs
      // its own branch, or its value would land here.
      flag_into(e.fence);
    }
    if (!err.empty()) return std::unexpected(err);
  }
  if (!seen.has("t")) return std::unexpected(missing("t"));
  return e;
}

// An object of code keys; a repeated key keeps its last value.
template <typename Map, typename Read>
std::expected<Map, std::string> read_keyed(const JsonNode& node, Read read) {
  Map out;
  // Null counts as an empty map. Any entry that fails to read makes the whole map fail.
  if (node.kind == Kind::Null) return out;
  if (node.kind != Kind::Object) return std::unexpected(support::invalid_type(node, "a map"));
  for (const JsonMember& m : node.members) {
    auto v = read(m.value);
    if (!v) return std::unexpected(v.error());
    out.insert_or_assign(m.key, std::move(*v));
  }
  return out;
}

// Unlike opt_number, null is an error here: a key in an advance map must have a number.
std::expected<double, std::string> read_advance(const JsonNode& n) {
  if (!is_number(n)) return std::unexpected(support::invalid_type(n, "f64"));
  return n.number;
}

// No field is required, so an empty object gives a family with the defaults. A family with "base"
// is an alias, which resolve_aliases fills in later; here only its own entries are read.
std::expected<FamilyTable, std::string> read_family(const JsonNode& node) {
  if (node.kind != Kind::Object) return std::unexpected(support::invalid_type(node, "struct FamilyTable"));
  FamilyTable f;
  Seen seen{"role",           "map",  "advance", "advance_italic", "base", "bars_left",
            "frac_den_first", "bold", "upright", "upper"};
  for (const JsonMember& m : node.members) {
    auto known = seen.take(m.key);
    if (!known) return std::unexpected(known.error());
    if (!*known) continue;
    std::string err;
    auto flag_into = [&](bool& out) {
      if (auto v = flag(m.value))
        out = *v;
      else
        err = v.error();
    };
    if (m.key == "role") {
      if (auto v = opt_text(m.value))
        f.role = v->value_or("");
      else
        err = v.error();
    } else if (m.key == "base") {
      if (auto v = opt_text(m.value))
        f.base = *v;
      else
        err = v.error();
    } else if (m.key == "map") {
      if (auto v = read_keyed<GlyphMap>(m.value, read_entry))
        f.map = std::move(*v);
      else
        err = v.error();
    } else if (m.key == "advance" || m.key == "advance_italic") {
      // Both advance maps have the same form; the key picks which one is replaced.
      if (auto v = read_keyed<AdvanceMap>(m.value, read_advance))
        (m.key == "advance" ? f.advance : f.advance_italic) = std::move(*v);
      else
        err = v.error();
    } else if (m.key == "bars_left") {
      flag_into(f.bars_left);
    } else if (m.key == "frac_den_first") {
      flag_into(f.frac_den_first);
    } else if (m.key == "bold") {
      flag_into(f.bold);
    } else if (m.key == "upright") {
      flag_into(f.upright);
    } else {
      // Only "upper" is left at this point; a new known name needs a branch before this one.
      flag_into(f.upper);
    }
    if (!err.empty()) return std::unexpected(err);
  }
  return f;
}

// Each alias takes a copy of its base as it stands at that moment, in ascending alias order.
void resolve_aliases(GlyphTable& table) {
  std::vector<std::string> aliases;
  for (const auto& [name, family] : table.families)
    if (family.base) aliases.push_back(name);
  for (const std::string& name : aliases) {
    FamilyTable& alias = table.families.at(name);
    auto base = table.families.find(*alias.base);
    // With an unknown base the alias keeps just its own map, and its bold, upright and upper flags
    // are not applied to the entries.
    if (base == table.families.end()) continue;
    // A full copy, so role, advances and the bar and fraction flags come from the base, whatever
    // the alias says; the alias keeps only its map entries and the four fields set below.
    FamilyTable resolved = base->second;
    // On the same key the alias's entry replaces that of the base.
    for (const auto& [key, entry] : alias.map) resolved.map.insert_or_assign(key, entry);
    // Runs after the maps are joined, so the flags change the alias's own entries as well.
    for (auto& [key, entry] : resolved.map) {
      if (alias.bold) entry.b = true;
      if (alias.upright) entry.i = false;
      if (alias.upper)
        for (char& c : entry.t)
          if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    resolved.base = alias.base;
    resolved.bold = alias.bold;
    resolved.upright = alias.upright;
    resolved.upper = alias.upper;
    alias = std::move(resolved);
  }
}

// Upper-case digits, padded with zeros to min_digits: code 10 gives "0A" for 2 and "A" for 1.
// Longer codes are not cut.
std::string hex_code(char32_t code, int min_digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", min_digits, static_cast<unsigned>(code));
  return buf;
}

}  // namespace

// Builds a table from a map's JSON. Root keys other than "families" are ignored; "families" must
// be there exactly once, while a family name given twice keeps its last value. The first error
// ends the reading, and no partial table is returned.
std::expected<GlyphTable, std::string> GlyphTable::from_json(std::string_view text) {
  auto root = support::parse_json_tree(text);
  if (!root) return std::unexpected(root.error());
  if (root->kind != Kind::Object) return std::unexpected(support::invalid_type(*root, "struct GlyphTable"));
  GlyphTable table;
  bool seen_families = false;
  for (const JsonMember& m : root->members) {
    if (m.key != "families") continue;
    if (seen_families) return std::unexpected(duplicate("families"));
    seen_families = true;
    if (m.value.kind != Kind::Object) return std::unexpected(support::invalid_type(m.value, "a map"));
    for (const JsonMember& f : m.value.members) {
      auto family = read_family(f.value);
      if (!family) return std::unexpected(family.error());
      table.families.insert_or_assign(f.key, std::move(*family));
    }
  }
  if (!seen_families) return std::unexpected(missing("families"));
  // Waits until all families are read, since an alias may stand before its base in the JSON.
  resolve_aliases(table);
  return table;
}

// A family with an empty map counts as not found, so callers never get a table that can decode
// nothing. The name must match exactly, so callers trim it first. The pointer leads into this
// table and lives no longer than its entry.
const FamilyTable* GlyphTable::find(std::string_view name) const {
  auto it = families.find(name);
  return it == families.end() || it->second.map.empty() ? nullptr : &it->second;
}

std::string_view eh_glyph_map_json() { return detail::kEhGlyphsJson; }
std::string_view np_glyph_map_json() { return detail::kNpGlyphsJson; }

// Aliases are resolved inside each from_json call, so an alias can only build on families of its
// own map. Where both maps have a family of the same name, the one from the second map wins.
std::expected<GlyphTable, std::string> load_glyph_maps() {
  auto eh = GlyphTable::from_json(eh_glyph_map_json());
  if (!eh) return std::unexpected("fonts/eh-glyphs.json is valid: " + eh.error());
  auto np = GlyphTable::from_json(np_glyph_map_json());
  if (!np) return std::unexpected("fonts/np-glyphs.json is valid: " + np.error());
  for (auto& [name, family] : np->families) eh->families.insert_or_assign(name, std::move(family));
  return std::move(*eh);
}

// Decides by name alone, without a glyph table, so a font can be a math font and still have no
// map.
bool is_math_font(std::string_view family) {
  std::string_view name = support::trim_white_space(family);
  auto hangul_after = [&](std::string_view prefix) {
    if (!name.starts_with(prefix) || name.size() <= prefix.size()) return false;
    size_t pos = prefix.size();
    char32_t c = support::decode_utf8(name, pos);
    // The range of the Hangul syllables: "EH" or "NE" counts only with a syllable right after it,
    // so a Latin name such as "NEW" does not match.
    return c >= 0xAC00 && c <= 0xD7A3;
  };
  if (name.size() >= 2) {
    if (hangul_after("EH") || hangul_after("NE")) return true;
    if (name.size() >= 4 && name.starts_with("NP_")) return true;
  }
  for (std::string_view entry :
       {"Symbol", "MT Extra", "Euclid", "Cambria Math", "STIX", "Latin Modern Math", "Asana Math", "XITS Math"}) {
    if (name == entry) return true;
    // The space keeps the match to whole words: "Symbol Std" is accepted, "Symbolic" is not.
    if (name.size() > entry.size() && name.starts_with(entry) && name[entry.size()] == ' ') return true;
  }
  return false;
}

// Map keys may be written with or without the leading zero: code 9 is looked for as "0x09", then
// as "0x9". From 0x10 on both forms are the same. The hex digits in the keys must be upper case to
// be found.
const GlyphEntry* glyph_code_key(const GlyphMap& map, char32_t code) {
  if (auto it = map.find("0x" + hex_code(code, 2)); it != map.end()) return &it->second;
  if (auto it = map.find("0x" + hex_code(code, 1)); it != map.end()) return &it->second;
  return nullptr;
}

// Gives one glyph for each character of the text, in order, so the result can be matched to the
// characters by position. An unmapped character never drops out: it is kept as it is or as a
// visible placeholder.
std::vector<DecodedGlyph> decode_glyph_run(std::string_view text, std::string_view family, const GlyphMap& map,
                                           std::vector<TransformNote>& notes) {
  std::vector<DecodedGlyph> out;
  for (size_t pos = 0; pos < text.size();) {
    size_t start = pos;
    char32_t c = support::decode_utf8(text, pos);
    DecodedGlyph g;
    if (const GlyphEntry* e = glyph_code_key(map, c)) {
      // The entry's adv, i, b and fence are not carried over into the decoded glyph.
      g.w = e->w;
      g.n = e->n;
      g.t = e->t;
      g.p = e->p;
      g.acc = e->acc;
      g.script = e->script;
    } else if (c == U'\t' || c > 0xFF) {
      // Tabs and characters above 0xFF stand for themselves, so their bytes are copied unchanged
      // and no note is made.
      g.t = std::string(text.substr(start, pos - start));
    } else {
      // A code up to 0xFF is a place in the font and not a readable character, so it is named
      // instead: 0x41 in a family F becomes "[F:0x41]", with a note for each occurrence.
      std::string code = hex_code(c, 2);
      g.t = "[" + std::string(family) + ":0x" + code + "]";
      push_transform_note(notes,
                          {"GLYPH001", "unmapped glyph 0x" + code + " in " + std::string(family) + "; kept as " + g.t});
    }
    out.push_back(std::move(g));
  }
  return out;
}

// Grows the last node when it is text, so text added piece by piece stays one node; empty text
// adds no node. merge_scripts relies on this to join script bodies.
void push_math_text(MathNodes& nodes, std::string_view text) {
  if (text.empty()) return;
  if (!nodes.empty())
    if (auto* t = std::get_if<math::Text>(&nodes.back().node)) {
      t->text += text;
      return;
    }
  nodes.push_back(MathNode::text(std::string(text)));
}

}  // namespace udm
