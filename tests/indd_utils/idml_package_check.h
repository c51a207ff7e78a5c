// Checks shared by the tests of the IDML package written from INDD documents: every reference a
// part names against the Self values the package defines, and reading parts back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <fstream>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "indd/container.h"
#include "indd/database.h"
#include "indd/idml/mod.h"
#include "indd/model/document.h"
#include "indd/model/reader.h"
#include "indd/model/xmp.h"
#include "support/utf8.h"
#include "support/xml.h"
#include "support/zip.h"

namespace idml_package_check {

using indd::IdmlParts;

inline std::string text(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Reference texts by the kinds of Self they name.
inline constexpr std::string_view kKinds[] = {
    "Color/", "Swatch/", "Tint/", "Gradient/", "MixedInk/", "MixedInkGroup/", "StrokeStyle/", "Ink/",
    "PastedSmoothShade/", "Language/", "NumberingList/", "NamedGrid/", "ParagraphStyle/", "CharacterStyle/",
    "ObjectStyle/", "CellStyle/", "TableStyle/", "CompositeFont/", "ColorGroup/", "TOCStyle/", "XMLTag/",
    "HyperlinkPageDestination/", "HyperlinkURLDestination/", "HyperlinkTextDestination/", "ParagraphDestination/"};

inline bool is_uid_list(std::string_view value) {
  if (value.empty()) return false;
  size_t at = 0;
  while (at <= value.size()) {
    size_t end = std::min(value.find(' ', at), value.size());
    std::string_view token = value.substr(at, end - at);
    if (token.size() < 2 || token[0] != 'u' ||
        token.substr(1).find_first_not_of("0123456789abcdef") != std::string_view::npos)
      return false;
    at = end + 1;
  }
  return true;
}

inline bool is_reference(std::string_view value) {
  return is_uid_list(value) ||
         std::ranges::any_of(kKinds, [&](std::string_view kind) { return value.starts_with(kind); });
}

struct PackageReferences {
  std::set<std::string> selves;
  std::set<std::string> references;  // attribute values and typed "object" texts, one per uid of a list
  std::set<std::string> sources;     // src of the idPkg references
};

inline void collect_references(const pugi::xml_node& node, PackageReferences& out) {
  for (pugi::xml_node e = node.first_child(); e; e = e.next_sibling()) {
    if (e.type() != pugi::node_element) continue;
    for (pugi::xml_attribute a = e.first_attribute(); a; a = a.next_attribute()) {
      std::string_view name = a.name(), value = a.value();
      if (name == "Self") {
        out.selves.emplace(value);
      } else if (name == "src") {
        out.sources.emplace(value);
      } else if (name != "Name" && is_reference(value)) {
        for (size_t at = 0; at <= value.size();) {
          size_t end = is_uid_list(value) ? std::min(value.find(' ', at), value.size()) : value.size();
          out.references.emplace(value.substr(at, end - at));
          at = end + 1;
        }
      }
    }
    if (std::string_view(e.attribute("type").value()) == "object" && std::string_view(e.text().get()) != "n")
      out.references.emplace(e.text().get());
    collect_references(e, out);
  }
}

// The parts of a package to store, "mimetype" left to the storing.
inline std::vector<indd::IdmlPartView> part_views(const IdmlParts& parts) {
  std::vector<indd::IdmlPartView> views;
  for (const auto& [path, bytes] : parts)
    if (path != "mimetype") views.emplace_back(path, bytes);
  return views;
}

// The package the conversion writes of a document: its parts ("mimetype" among them), its bytes
// and its warnings.
struct WrittenPackage {
  IdmlParts parts;
  std::vector<uint8_t> package;
  std::vector<std::string> warnings;
};
inline WrittenPackage write_package(const indd::InddDocument& doc, const std::string& dom) {
  WrittenPackage out;
  auto written = indd::write_idml_package(doc, dom, "doc.indd", /*keep_parts=*/true);
  EXPECT_TRUE(written) << written.error().display();
  if (!written) return out;
  auto package = written->finish_package();
  EXPECT_TRUE(package) << package.error().display();
  if (package) out.package = std::move(*package);
  out.parts = std::move(written->parts);
  out.warnings = std::move(written->warnings);
  return out;
}

// What every part of the package names but no part defines, and the parts referenced but absent.
inline std::pair<std::set<std::string>, std::set<std::string>> unresolved(const IdmlParts& parts) {
  PackageReferences refs;
  for (const auto& [name, bytes] : parts) {
    if (!name.ends_with(".xml")) continue;
    auto parsed = support::parse_xml(text(bytes));
    EXPECT_TRUE(parsed) << name;
    if (parsed) collect_references(**parsed, refs);
  }
  std::set<std::string> missing, absent_parts;
  for (const std::string& r : refs.references)
    if (!refs.selves.contains(r)) missing.insert(r);
  for (const std::string& src : refs.sources)
    if (!parts.contains(src)) absent_parts.insert(src);
  return {missing, absent_parts};
}

inline std::vector<uint8_t> file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

inline std::string package_part(std::span<const uint8_t> package, std::string_view name) {
  auto zip = support::ZipReader::open(package);
  if (!zip) return {};
  for (const auto& entry : zip->entries())
    if (entry.name == name) {
      auto part = zip->read(entry, 1 << 26);
      return part ? std::string(part->begin(), part->end()) : std::string();
    }
  return {};
}

// The swatches as the IDML reader sees Graphic.xml.

// An INDD file's document model with its XMP packet applied, and the master page's minor
// version (for the DOM version); empty with the failure added when it does not read.
struct InddModel {
  indd::InddDocument document;
  uint32_t master_minor = 0;
};
inline std::optional<InddModel> read_indd_model(std::span<const uint8_t> bytes) {
  using namespace indd;
  auto opened = InddDatabase::open(bytes);
  EXPECT_TRUE(opened) << opened.error().display();
  if (!opened) return std::nullopt;
  ReaderContext context(opened->database);
  auto doc = read_indd_document(context, opened->master.major_version, opened->master.minor_version);
  EXPECT_TRUE(doc) << doc.error().display();
  if (!doc) return std::nullopt;
  if (auto packet = find_xmp_packet(bytes, uint64_t{opened->master.page_count} * kPageSize,
                                    opened->database.big_endian != 0))
    apply_xmp_values(*doc, read_xmp_packet({reinterpret_cast<const char*>(packet->data()), packet->size()}));
  return InddModel{std::move(*doc), opened->master.minor_version};
}

}  // namespace idml_package_check
