// Office Math (OMML) writers: the model's equation trees, and InDesign's MathML.
//
// Both write the content of an `m:oMath` element into an Xml buffer; the caller opens and
// closes `m:oMath` (with its own `xmlns:m`) around it, as a sibling of the paragraph's runs.
// Nothing here fails: MathML without a Word counterpart is counted and its content written in
// order; trees and MathML nested deeper than kMaxMathDepth are written as plain text there.
#pragma once

#include <pugixml.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "docx/context/xml.h"
#include "udm/math.h"

namespace docx {

inline constexpr std::string_view kMathNamespace = "http://schemas.openxmlformats.org/officeDocument/2006/math";
// Deeper equation nodes and MathML elements are written as one run of their plain text.
inline constexpr size_t kMaxMathDepth = 256;

// ---- text -----------------------------------------------------------------------------------

struct SafeText {
  std::string text;
  size_t removed = 0;  // code points dropped
};
// Drops the code points XML cannot carry: below U+0020 except tab, line feed and carriage
// return, and U+FFFE, U+FFFF. Invalid UTF-8 becomes U+FFFD (not counted).
SafeText clean_math_text(std::string_view text);

// ---- equation trees -------------------------------------------------------------------------

// True when every fraction part, radicand, script, bar, accent body, case row, limit and
// fence body in the list is non-empty (and, in turn, well formed). Runs whose math list is not
// well formed are written as ordinary text (DOCX031) by the inline writer.
bool math_nodes_well_formed(const udm::MathNodes& nodes);

// The OMML of a node list (m:f, m:rad, m:sSup/m:sSub with the base split off the text before,
// m:bar, m:acc/m:groupChr, m:d with m:eqArr for cases, m:limLow, m:d with attached scripts).
void write_equation(Xml& xml, const udm::MathNodes& nodes);

// About how tall a node list's equation stands, in em of its run's size: a line of text is 1.2;
// fractions, limits and cases stack their parts, radicals, bars and accents add room above.
double equation_height_em(const udm::MathNodes& nodes);

// One OMML text run (no run properties); nothing when the cleaned text is empty.
void write_math_run(Xml& xml, std::string_view text);

// The text of a node list as one line (fractions as a/b, radicals with √, cases joined by
// "; "), without a depth limit.
std::string math_nodes_plain_text(const udm::MathNodes& nodes);

// ---- MathML ---------------------------------------------------------------------------------

// MathML element names (and "menclose notation=…", "mlabeledtr label") without an OMML
// counterpart -> how often they were met. One map serves the whole DOCX write.
using MathmlUnsupported = std::map<std::string, uint64_t, std::less<>>;

struct MathmlContext {
  bool has_size = false;
  uint32_t half_points = 0;  // w:sz of every run, when has_size
  MathmlUnsupported& unsupported;
  size_t depth = 0;  // elements open on the current path

  // The context for a math object of `size` points: the run size is 1.6188 times it (halves
  // away from zero, in half-points, within Word's 2-3276), none when the size is not positive.
  static MathmlContext for_size(double size, MathmlUnsupported& unsupported);
};

// One MathML element and everything below it. `size` is the object's size in points (the em
// for absolute mspace widths; not positive counts as 10).
void mathml_to_omml(MathmlContext& ctx, Xml& xml, const pugi::xml_node& element, double size);

// Sibling elements as a row: a whole-row fence as m:d, a brace before a table as cases,
// function application as m:func, n-ary operators with their operands, the rest in order.
void write_mathml_row(MathmlContext& ctx, Xml& xml, std::span<const pugi::xml_node> elements, double size);

// Adds one to the count of an element without an OMML counterpart.
void note_unsupported_mathml(MathmlContext& ctx, std::string_view key);

// The text of a MathML subtree: its token elements' text in document order.
std::string mathml_plain_text(const pugi::xml_node& element);

// Parses MathML text (a document type declaration is refused, depth is not), checks that the
// root element is `math` and writes `m:oMath` (with its `xmlns:m`) holding the equation. On
// failure nothing is written and the reason is handed back, for the caller to report and to
// write the object's text instead.
std::expected<void, std::string> write_mathml_equation(Xml& xml, std::string_view mathml, double size,
                                                      MathmlUnsupported& unsupported);

// The DOCX086 message for the counts, or none when there are none.
std::optional<std::string> unsupported_mathml_message(const MathmlUnsupported& unsupported);

// ---- classifiers ----------------------------------------------------------------------------

// The character of an `mo` whose token text is exactly one character; none otherwise.
std::optional<char32_t> operator_char(const pugi::xml_node& element);
// The operator character of an n-ary operator (sums, products, integrals, big operators, or
// any `mo` with largeop="true").
std::optional<char32_t> nary_char(const pugi::xml_node& element);
enum class FenceKind : uint8_t { Open, Close, Bar };
struct FenceChar {
  char32_t ch;
  FenceKind kind;
};
// A stretchy opening, closing or bar delimiter.
std::optional<FenceChar> fence_char(const pugi::xml_node& element);
// The combining accent a spacing accent character stands for.
std::optional<char32_t> combining_accent(char32_t c);
// Whether an mover's script may be written as an accent.
bool accent_allowed(const pugi::xml_node& mover, const pugi::xml_node& script);
// An `mi` of two or more characters (a function name such as sin or log).
bool is_function_name(const pugi::xml_node& element);

}  // namespace docx
