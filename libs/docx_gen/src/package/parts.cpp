// The package parts no content writer produces, the relationships, and the ZIP archive.
#include "docx/package/parts.h"

#include <optional>
#include <span>
#include <unordered_set>

#include "context/package_uris.h"
#include "docx/context/xml.h"
#include "support/zip.h"

namespace docx {
namespace {

using Attrs = std::initializer_list<std::pair<std::string_view, std::string_view>>;

// `<Name a="v" ...` without the tag's end.
void open_tag(std::string& out, std::string_view name, Attrs attrs) {
  out += '<';
  out += name;
  for (const auto& [k, v] : attrs) {
    out += ' ';
    out += k;
    out += "=\"";
    // Values are escaped here, but tag and attribute names go out as given, so callers must pass
    // valid XML names.
    push_escaped_attr(out, v);
    out += '"';
  }
}

// One indented line holding an empty element: `  <Name a="v" .../>` and a line feed.
void line(std::string& out, std::string_view indent, std::string_view name, Attrs attrs) {
  out += indent;
  open_tag(out, name, attrs);
  out += "/>\n";
}

// Begins a part with the XML declaration and the root's start tag. The root is left open: each
// caller must end with finish() and the same root name, or the part is not well-formed.
std::string start(std::string_view root, Attrs attrs) {
  std::string out(kXmlDeclaration);
  open_tag(out, root, attrs);
  out += ">\n";
  return out;
}

void finish(std::string& out, std::string_view root) {
  out += "</";
  out += root;
  out += ">\n";
}

// "header", "footer", "footnotes" or "endnotes": the part's name up to its side, number or
// extension, which also names its relationship and content types.
std::string_view part_kind(std::string_view part_name) {
  // "header1.xml" has its first match at index 6, which leaves "header". With no match, end is
  // npos and substr returns the whole name.
  size_t end = part_name.find_first_of("_0123456789.");
  return part_name.substr(0, end);
}

// "image" becomes the relationships namespace followed by "/image". The result is a new string, so
// a caller that keeps a view of it must keep the string too.
std::string relationship_type(std::string_view kind) { return std::string(kRelNs) + "/" + std::string(kind); }

}  // namespace

// Builds the package's table of content types. A Default entry types parts by extension and an
// Override types one part by name and wins over the Default. A part added to the archive needs one
// or the other, or Word reports the file as damaged.
std::string content_types_xml(bool numbering, const std::vector<images::MediaItem>& media,
                              const std::vector<HeaderFooterPart>& header_footers) {
  std::string out = start("Types", {{"xmlns", kContentTypesNs}});
  line(out, "  ", "Default",
       {{"Extension", "rels"}, {"ContentType", "application/vnd.openxmlformats-package.relationships+xml"}});
  line(out, "  ", "Default", {{"Extension", "xml"}, {"ContentType", "application/xml"}});
  line(out, "  ", "Override",
       {{"PartName", "/word/document.xml"},
        {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"}});
  line(out, "  ", "Override",
       {{"PartName", "/word/styles.xml"},
        {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"}});
  line(out, "  ", "Override",
       {{"PartName", "/word/settings.xml"},
        {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.settings+xml"}});
  // The flag must agree with the one given to document_rels_xml and with whether numbering.xml is
  // in the archive.
  if (numbering)
    line(out, "  ", "Override",
         {{"PartName", "/word/numbering.xml"},
          {"ContentType", "application/vnd.openxmlformats-officedocument.wordprocessingml.numbering+xml"}});
  std::unordered_set<std::string> extensions;
  for (const images::MediaItem& m : media) {
    size_t dot = m.name.rfind('.');
    std::string ext = dot == std::string::npos ? std::string() : m.name.substr(dot + 1);
    // The format allows one Default per extension, so insert() decides whether a line is written.
    // Two png items and one jpeg give two lines, and the first png item's content type stands for
    // both.
    if (!extensions.insert(ext).second) continue;
    line(out, "  ", "Default", {{"Extension", ext}, {"ContentType", m.content_type}});
  }
  // "header1.xml" gives the part name "/word/header1.xml" and a type ending in "header+xml". Part
  // names start with a slash and run from the package root, unlike the relative targets in
  // document_rels_xml.
  for (const HeaderFooterPart& p : header_footers) {
    std::string name = "/word/" + p.name;
    std::string type =
        std::string("application/vnd.openxmlformats-officedocument.wordprocessingml.") + std::string(part_kind(p.name)) + "+xml";
    line(out, "  ", "Override", {{"PartName", name}, {"ContentType", type}});
  }
  line(out, "  ", "Override",
       {{"PartName", "/docProps/core.xml"}, {"ContentType", "application/vnd.openxmlformats-package.core-properties+xml"}});
  line(out, "  ", "Override",
       {{"PartName", "/docProps/app.xml"},
        {"ContentType", "application/vnd.openxmlformats-officedocument.extended-properties+xml"}});
  finish(out, "Types");
  return out;
}

// The entry point of the package: a reader finds the main document through these relationships.
// Targets are relative to the package root. Ids need to be unique within one relationships part,
// so rId1 here does not clash with rId1 in document_rels_xml.
std::string package_rels_xml() {
  std::string out = start("Relationships", {{"xmlns", kPackageRelNs}});
  std::string office = relationship_type("officeDocument"), ext = relationship_type("extended-properties");
  line(out, "  ", "Relationship", {{"Id", "rId1"}, {"Type", office}, {"Target", "word/document.xml"}});
  line(out, "  ", "Relationship", {{"Id", "rId2"}, {"Type", kCoreRelType}, {"Target", "docProps/core.xml"}});
  line(out, "  ", "Relationship", {{"Id", "rId3"}, {"Type", ext}, {"Target", "docProps/app.xml"}});
  finish(out, "Relationships");
  return out;
}

// Targets are relative to the word folder, where document.xml lies. rId1 to rId3 are fixed here,
// so the rel_id values of media and header or footer parts must be different from these and from
// each other, and must be the ids the body refers to.
std::string document_rels_xml(bool numbering, const std::vector<images::MediaItem>& media,
                              const std::vector<HeaderFooterPart>& header_footers) {
  std::string out = start("Relationships", {{"xmlns", kPackageRelNs}});
  // The list holds views, and relationship_type returns a temporary. It lives until the end of the
  // full statement, by which time line() has copied the text into out.
  line(out, "  ", "Relationship", {{"Id", "rId1"}, {"Type", relationship_type("styles")}, {"Target", "styles.xml"}});
  line(out, "  ", "Relationship",
       {{"Id", "rId2"}, {"Type", relationship_type("settings")}, {"Target", "settings.xml"}});
  // Without numbering rId3 is left as a gap; the later ids do not move up, since they were given
  // out by the caller.
  if (numbering)
    line(out, "  ", "Relationship",
         {{"Id", "rId3"}, {"Type", relationship_type("numbering")}, {"Target", "numbering.xml"}});
  std::string image = relationship_type("image");
  // Items that share a file are listed too, although write_archive stores that file once: a
  // picture refers to its own rel_id, and several relationships may lead to one target.
  for (const images::MediaItem& m : media)
    line(out, "  ", "Relationship", {{"Id", m.rel_id}, {"Type", image}, {"Target", "media/" + m.name}});
  for (const HeaderFooterPart& p : header_footers)
    line(out, "  ", "Relationship",
         {{"Id", p.rel_id}, {"Type", relationship_type(part_kind(p.name))}, {"Target", p.name}});
  finish(out, "Relationships");
  return out;
}

// The schema fixes the order of these children, so a new setting must go in at its own place and
// not simply at the end. The tab stop is in twentieths of a point: 720 is 36 pt, half an inch.
std::string settings_xml(bool even_and_odd_headers) {
  std::string out = start("w:settings", {{"xmlns:w", kWordNs}});
  line(out, "  ", "w:defaultTabStop", {{"w:val", "720"}});
  // Without this element Word ignores even-page headers and footers and shows the default ones on
  // those pages.
  if (even_and_odd_headers) line(out, "  ", "w:evenAndOddHeaders", {});
  line(out, "  ", "w:characterSpacingControl", {{"w:val", "doNotCompress"}});
  out += "  <w:compat>\n";
  line(out, "    ", "w:doNotUseIndentAsNumberingTabStop", {});
  // Without this mode Word opens the document in compatibility mode, with an older layout.
  line(out, "    ", "w:compatSetting", {{"w:name", "compatibilityMode"}, {"w:uri", kWordCompatUri}, {"w:val", "15"}});
  out += "  </w:compat>\n";
  finish(out, "w:settings");
  return out;
}

std::string core_xml(std::string_view title) {
  std::string out = start("cp:coreProperties", {{"xmlns:cp", kCorePropsNs},
                                                {"xmlns:dc", "http://purl.org/dc/elements/1.1/"},
                                                {"xmlns:dcterms", "http://purl.org/dc/terms/"},
                                                {"xmlns:dcmitype", "http://purl.org/dc/dcmitype/"},
                                                {"xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance"}});
  // The title is caller's text, so it is escaped; an empty one leaves an empty element.
  out += "  <dc:title>";
  push_escaped_text(out, title);
  out += "</dc:title>\n  <dc:creator>";
  push_escaped_text(out, "orvanel");
  out += "</dc:creator>\n";
  finish(out, "cp:coreProperties");
  return out;
}

std::string app_xml() {
  std::string out = start("Properties", {{"xmlns", kExtendedPropsNs}, {"xmlns:vt", kVTypesNs}});
  out += "  <Application>orvanel docx-gen</Application>\n";
  finish(out, "Properties");
  return out;
}

// Returns null when a compression failed. That outcome is kept as well, so later calls do not try
// again and the caller needs another way to write these parts. A non-null pointer stays valid
// until the program ends. The static is initialised once even when several threads arrive
// together.
const FixedPartStreams* fixed_part_streams() {
  // Their compression is a fixed cost of every write, a large one for small documents; the
  // streams are constants, made once and only read afterwards.
  static const std::optional<FixedPartStreams> streams = []() -> std::optional<FixedPartStreams> {
    auto deflate = [](const std::string& text) -> std::optional<support::DeflatedData> {
      auto r = support::deflate_text(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), kDeflateLevel);
      return r ? std::optional(std::move(*r)) : std::nullopt;
    };
    // These texts must not come to depend on the document being written: what is compressed here
    // serves every later document. Settings are held in two forms because they vary by one flag.
    auto rels = deflate(package_rels_xml());
    auto settings = deflate(settings_xml());
    auto settings_even = deflate(settings_xml(true));
    auto app = deflate(app_xml());
    // All four or none, so a caller that gets a pointer need not test the fields one by one.
    if (!rels || !settings || !settings_even || !app) return std::nullopt;
    return FixedPartStreams{std::move(*rels), std::move(*settings), std::move(*settings_even), std::move(*app)};
  }();
  return streams ? &*streams : nullptr;
}

// Takes the parts over and empties them as it goes. A part comes in one of three states: being
// compressed elsewhere (deflating), already compressed (deflated), or plain text to compress here.
// media_streams runs parallel to media by index and may be shorter. The first failure ends the
// write with an error and no archive.
std::expected<std::vector<uint8_t>, PackageError> write_archive(std::vector<PackagePart> parts,
                                                                const std::vector<images::MediaItem>& media,
                                                                std::vector<std::optional<support::DeflatedData>> media_streams) {
  // No ZIP64: the archive stays within the classic format's 16-bit counts and 32-bit sizes.
  constexpr uint64_t kMaxEntries = 65535, kMaxSize = 0xFFFFFFFFull;
  // Items that share a file are counted although they add no entry, so this is an upper bound on
  // the entries written.
  if (parts.size() + media.size() > kMaxEntries) return std::unexpected(PackageError{PackageError::Kind::Zip, "too many entries"});
  for (const PackagePart& p : parts)
    if (p.data().size() > kMaxSize) return std::unexpected(PackageError{PackageError::Kind::Zip, "entry too large"});
  for (const images::MediaItem& m : media)
    if (m.bytes.size() > kMaxSize) return std::unexpected(PackageError{PackageError::Kind::Zip, "entry too large"});
  // DEFLATE at zlib's default level, every entry dated 1980-01-01 00:00:00.
  constexpr uint16_t kTime = 0, kDate = (0 << 9) | (1 << 5) | 1;
  auto zip_error = [](const support::ZipError& e) { return PackageError{PackageError::Kind::Zip, e.message}; };
  support::ZipWriter zip;
  // The parts compressed here go first, while the threads compressing the others finish theirs
  // (waiting for those first would leave this thread idle, then theirs). The parts compressed
  // elsewhere are collected next, and the entries are then added in order. The kept compressors
  // are enough for both at once, so no compressor is set up for this.
  std::vector<support::DeflatedData> deflated(parts.size());
  // Each stream goes into the slot of its part, so the two passes can fill slots in any order.
  // With a ready part, a deflating one and a plain one, this pass fills 0 and 2 and the next fills
  // 1.
  for (size_t i = 0; i < parts.size(); ++i) {
    PackagePart& p = parts[i];
    if (p.deflating) continue;
    if (p.deflated) {
      // Copied, not moved, which leaves the stream it came from intact.
      deflated[i] = *p.deflated;
      continue;
    }
    // This view must not be used after the swap below. Swapping with an empty temporary gives the
    // memory back at once, where clear() would keep the capacity.
    const std::string_view data = p.data();
    auto r = zip.deflate(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()), kDeflateLevel);
    if (!r) return std::unexpected(zip_error(r.error()));
    deflated[i] = std::move(*r);
    // Compressed: the text is no longer needed.
    std::string().swap(p.bytes);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    PackagePart& p = parts[i];
    if (!p.deflating) continue;
    // A failure in compression done elsewhere comes to light here, when its result is collected.
    auto r = p.ahead ? p.deflating->finish_ahead() : p.deflating->finish();
    if (!r) return std::unexpected(zip_error(r.error()));
    deflated[i] = std::move(*r);
  }
  // The caller's order of parts becomes the order of the entries, with media after them.
  for (size_t i = 0; i < parts.size(); ++i)
    if (auto r = zip.add_deflated(parts[i].name, std::move(deflated[i]), kTime, kDate); !r)
      return std::unexpected(zip_error(r.error()));
  for (size_t i = 0; i < media.size(); ++i) {
    const images::MediaItem& m = media[i];
    if (m.shares_file) continue;  // stored with the item whose file it is
    // With three items and media_streams holding a stream and an empty slot, the first item uses
    // its stream and the other two are compressed here. The index counts shared items as well, so
    // they keep a slot.
    auto r = i < media_streams.size() && media_streams[i]
                 ? zip.add_deflated("word/media/" + m.name, std::move(*media_streams[i]), kTime, kDate)
                 : zip.add("word/media/" + m.name, std::span<const uint8_t>(m.bytes), support::ZipMethod::Deflate, kTime,
                           kDate, kDeflateLevel);
    if (!r) return std::unexpected(PackageError{PackageError::Kind::Zip, r.error().message});
  }
  auto bytes = zip.finish();
  if (!bytes) return std::unexpected(PackageError{PackageError::Kind::Zip, bytes.error().message});
  // The checks above cover single entries, but their sum can still pass the limit: two entries of
  // 3 GB that do not compress exceed 4 GB together.
  if (bytes->size() > kMaxSize) return std::unexpected(PackageError{PackageError::Kind::Zip, "entry too large"});
  return std::move(*bytes);
}

}  // namespace docx
