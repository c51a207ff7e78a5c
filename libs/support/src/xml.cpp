#include "support/xml.h"

#include <algorithm>
#include <cstring>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace support {

std::string_view skip_boms(std::string_view text) {
  while (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF && static_cast<unsigned char>(text[1]) == 0xBB &&
         static_cast<unsigned char>(text[2]) == 0xBF)
    text.remove_prefix(3);
  return text;
}

namespace {

constexpr unsigned kParseOptions = pugi::parse_full | pugi::parse_ws_pcdata;

// The checks every parse gets, on the result of pugixml's parse.
std::expected<XmlDocumentPtr, XmlError> checked(XmlDocumentPtr doc, const pugi::xml_parse_result& r, size_t max_depth) {
  if (!r) {
    return std::unexpected(XmlError{std::string(r.description()) + " at offset " + std::to_string(r.offset)});
  }
  // Refuse document type declarations anywhere and bound the element depth. Walk iteratively:
  // the input controls the nesting.
  std::vector<std::pair<pugi::xml_node, size_t>> stack;
  for (pugi::xml_node c = doc->first_child(); c; c = c.next_sibling()) stack.emplace_back(c, 1);
  while (!stack.empty()) {
    auto [n, depth] = stack.back();
    stack.pop_back();
    if (n.type() == pugi::node_doctype) return std::unexpected(XmlError{"document type declarations are not allowed"});
    if (n.type() != pugi::node_element) continue;
    if (depth > max_depth) return std::unexpected(XmlError{"elements nested deeper than " + std::to_string(max_depth)});
    for (pugi::xml_node c = n.first_child(); c; c = c.next_sibling()) stack.emplace_back(c, depth + 1);
  }
  return doc;
}

}  // namespace

std::expected<XmlDocumentPtr, XmlError> parse_xml(std::string_view text, size_t max_depth) {
  text = skip_boms(text);
  XmlDocumentPtr doc(new pugi::xml_document());
  pugi::xml_parse_result r = doc->load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_utf8);
  return checked(std::move(doc), r, max_depth);
}

std::expected<XmlDocumentPtr, XmlError> parse_xml_in_place(std::vector<uint8_t> text, size_t max_depth) {
  const std::string_view whole(reinterpret_cast<const char*>(text.data()), text.size());
  const size_t skipped = whole.size() - skip_boms(whole).size();
  if (skipped == whole.size()) return parse_xml(std::string_view(), max_depth);
  // pugixml parses a copy with a NUL after the text: parsing the same bytes gives the same tree
  // and, for a broken text, the same error at the same offset.
  text.push_back(0);
  XmlDocumentPtr doc(new pugi::xml_document(), XmlDocumentDeleter{std::move(text)});
  std::vector<uint8_t>& kept = doc.get_deleter().text;
  pugi::xml_parse_result r =
      doc->load_buffer_inplace(kept.data() + skipped, kept.size() - skipped, kParseOptions, pugi::encoding_utf8);
  return checked(std::move(doc), r, max_depth);
}

namespace {

// A document cut for reading its root element's children a run at a time: the text up to and
// with the root's start tag, the root's content in runs that each start where a child (or text
// before it) starts, and the text from the root's end tag on.
struct RootRuns {
  std::string_view head, tail;
  std::vector<std::string_view> runs;
};

// The first '>', '"' or '\'' from `from` on, sixteen bytes at a time; npos when there is none.
// Long tags are mostly names and values, these a few bytes apart at most.
size_t find_tag_stop(std::string_view text, size_t from) {
#if defined(__SSE2__)
  const __m128i gt = _mm_set1_epi8('>'), dq = _mm_set1_epi8('"'), sq = _mm_set1_epi8('\'');
  for (; from + 16 <= text.size(); from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, gt), _mm_or_si128(_mm_cmpeq_epi8(v, dq), _mm_cmpeq_epi8(v, sq)));
    if (const int mask = _mm_movemask_epi8(hit); mask != 0) return from + static_cast<size_t>(__builtin_ctz(mask));
  }
#endif
  for (; from < text.size(); ++from)
    if (const char c = text[from]; c == '>' || c == '"' || c == '\'') return from;
  return std::string_view::npos;
}

// The end of the markup that starts at text[at] ('<'), just past it; npos when it does not end.
// Sets `kind`: 's' start tag, 'e' empty-element tag, '/' end tag, 'o' other (comment, CDATA,
// processing instruction); 0 for markup this cut does not take (a document type declaration).
size_t markup_end(std::string_view text, size_t at, char& kind) {
  auto after = [&](std::string_view close, size_t from) {
    size_t end = text.find(close, from);
    return end == std::string_view::npos ? end : end + close.size();
  };
  std::string_view rest = text.substr(at);
  kind = 'o';
  if (rest.starts_with("<!--")) return after("-->", at + 4);
  if (rest.starts_with("<![CDATA[")) return after("]]>", at + 9);
  if (rest.starts_with("<?")) return after("?>", at + 2);
  if (rest.starts_with("<!")) {
    kind = 0;
    return std::string_view::npos;
  }
  kind = rest.starts_with("</") ? '/' : 's';
  // A tag ends at the first '>' outside a quoted attribute value; a value is skipped whole.
  for (size_t i = find_tag_stop(text, at + 1); i != std::string_view::npos; i = find_tag_stop(text, i + 1)) {
    const char c = text[i];
    if (c == '>') {
      if (kind == 's' && text[i - 1] == '/') kind = 'e';
      return i + 1;
    }
    i = text.find(c, i + 1);
    if (i == std::string_view::npos) break;
  }
  return std::string_view::npos;
}

// Cuts `text` at its root element's children, runs of about `run_bytes`. None when the text is
// not laid out as this cut expects (the whole parse then decides).
std::optional<RootRuns> cut_at_root_children(std::string_view text, size_t run_bytes) {
  size_t at = 0;
  char kind = 0;
  // Before the root: white space, comments and processing instructions.
  for (;;) {
    at = text.find_first_not_of(" \t\r\n", at);
    if (at == std::string_view::npos || text[at] != '<') return std::nullopt;
    size_t end = markup_end(text, at, kind);
    if (end == std::string_view::npos || kind == '/' || kind == 'e' || kind == 0) return std::nullopt;
    at = end;
    if (kind == 's') break;
  }
  RootRuns out;
  out.head = text.substr(0, at);
  size_t run_start = at, depth = 0;
  for (;;) {
    size_t lt = text.find('<', at);
    if (lt == std::string_view::npos) return std::nullopt;
    if (depth == 0 && lt - run_start >= run_bytes) {
      out.runs.push_back(text.substr(run_start, lt - run_start));
      run_start = lt;
    }
    size_t end = markup_end(text, lt, kind);
    if (end == std::string_view::npos || kind == 0) return std::nullopt;
    if (kind == '/') {
      if (depth == 0) {
        if (lt > run_start) out.runs.push_back(text.substr(run_start, lt - run_start));
        out.tail = text.substr(lt);
        break;
      }
      --depth;
    } else if (kind == 's') {
      ++depth;
    }
    at = end;
  }
  if (out.runs.empty()) return std::nullopt;
  return out;
}

}  // namespace

namespace {

ParsedXml parse_filtered(std::string_view text, std::span<const std::string_view> names, size_t max_depth,
                         bool own_text) {
  // The runs are parsed with the text around the root's content, so each is read where the whole
  // parse reads it: with the same root and depth. A run that does not parse hands the outcome to
  // the whole parse (the same error, at the same offset).
  constexpr size_t kRunBytes = 8 << 10, kMostAround = 4 << 10;
  text = skip_boms(text);
  const std::optional<RootRuns> cut = cut_at_root_children(text, kRunBytes);
  if (!cut || cut->head.size() + cut->tail.size() > kMostAround) return parse_xml(text, max_depth);
  auto piece = [&](std::string_view run) {
    std::vector<uint8_t> bytes;
    bytes.reserve(cut->head.size() + run.size() + cut->tail.size() + 1);
    for (std::string_view part : {cut->head, run, cut->tail}) bytes.insert(bytes.end(), part.begin(), part.end());
    return parse_xml_in_place(std::move(bytes), max_depth);
  };
  ParsedXml out = piece({});
  if (!out) return parse_xml(text, max_depth);
  // Copies the wanted elements under a run's root, in document order, onto the result's root.
  struct Keep : pugi::xml_tree_walker {
    pugi::xml_node root;
    std::span<const std::string_view> names;
    bool for_each(pugi::xml_node& n) override {
      if (n.type() != pugi::node_element || std::find(names.begin(), names.end(), local_name(n)) == names.end())
        return true;
      pugi::xml_node copy = root.append_child(n.name());
      for (pugi::xml_attribute a : n.attributes()) copy.append_copy(a);
      return true;
    }
  } keep;
  keep.root = (*out)->document_element();
  keep.names = names;
  // memmem does not stop at every byte that could begin a name, as string_view::find does.
  auto names_none = [&](std::string_view run) {
    return std::none_of(names.begin(), names.end(), [&](std::string_view name) {
      return ::memmem(run.data(), run.size(), name.data(), name.size()) != nullptr;
    });
  };
  for (std::string_view run : cut->runs) {
    if (own_text && names_none(run)) continue;
    ParsedXml part = piece(run);
    if (!part) return parse_xml(text, max_depth);
    (*part)->document_element().traverse(keep);
  }
  return out;
}

}  // namespace

ParsedXml parse_xml_filtered(std::string_view text, std::span<const std::string_view> names, size_t max_depth) {
  return parse_filtered(text, names, max_depth, /*own_text=*/false);
}

ParsedXml parse_own_xml_filtered(std::string_view text, std::span<const std::string_view> names, size_t max_depth) {
  return parse_filtered(text, names, max_depth, /*own_text=*/true);
}

pugi::xml_node first_child_named(const pugi::xml_node& parent, std::string_view name) {
  for (pugi::xml_node c = parent.first_child(); c; c = c.next_sibling())
    if (c.type() == pugi::node_element && local_name(c) == name) return c;
  return {};
}

std::optional<std::string_view> attribute_value(const pugi::xml_node& e, std::string_view name) {
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute())
    if (std::string_view(a.name()) == name) return std::string_view(a.value());
  return std::nullopt;
}

std::optional<std::string_view> attribute_by_local_name(const pugi::xml_node& e, std::string_view name) {
  std::optional<std::string_view> found;
  for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
    std::string_view full(a.name());
    // Cheap rejection: the local name is a suffix of the full name.
    if (full.size() < name.size() || full.compare(full.size() - name.size(), name.size(), name) != 0) continue;
    if (full == "xmlns" || full.starts_with("xmlns:")) continue;
    if (local_name(full) == name) found = std::string_view(a.value());
  }
  return found;
}

std::string node_text(const pugi::xml_node& n) {
  std::string out;
  std::vector<pugi::xml_node> stack{n};
  while (!stack.empty()) {
    pugi::xml_node cur = stack.back();
    stack.pop_back();
    if (cur.type() == pugi::node_pcdata || cur.type() == pugi::node_cdata) {
      out += cur.value();
      continue;
    }
    // Push children in reverse so they pop in document order.
    std::vector<pugi::xml_node> kids;
    for (pugi::xml_node c = cur.first_child(); c; c = c.next_sibling()) kids.push_back(c);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(*it);
  }
  return out;
}

}  // namespace support
