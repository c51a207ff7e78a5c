// The IDML package reader's entry: package bytes in, document and diagnostics out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "support/fs.h"
#include "support/xml.h"
#include "udm/document.h"

namespace idml {

// Every part of the package by its entry name, ordered by the names' bytes.
using PackageParts = std::map<std::string, std::vector<uint8_t>, std::less<>>;

struct IdmlOptions {
  std::optional<std::filesystem::path> sidecar;
  bool include_unplaced = false;
  // The input file as a native path, for the files next to it (Links folder); the source path
  // text stands in when absent.
  std::optional<std::filesystem::path> source_file;
  // Stories kept after the placed text though no frame places them, without a note: those an
  // INDD reader kept where damage took their frames or pages (it has named them).
  std::set<std::string, std::less<>> kept_unplaced;
  // Master shapes copied onto each page they stand on; without, only counted (flow mode writes
  // none of them).
  bool master_shape_copies = true;
};

struct IdmlOutput {
  udm::Document document;
  std::vector<udm::ModelDiagnostic> diagnostics;
  // The private folder of the images embedded in the package, when there were any. Image
  // paths in the document point into it: keep it until the conversion has ended.
  std::shared_ptr<support::TempDir> embedded_images;
};

struct IdmlPackageError {
  enum class Kind { Zip, Io, MissingDesignMap, DesignMapXml, Utf8, TooLarge };
  Kind kind = Kind::Zip;
  // Zip/Io: the reader's text; DesignMapXml: XML message; Utf8: part name; TooLarge: what went
  // beyond which limit
  std::string detail;

  std::string display() const;
  // The variant's name, for debug output.
  std::string_view name() const;
};

std::expected<IdmlOutput, IdmlPackageError> parse_idml_package(std::span<const uint8_t> package,
                                                               std::string_view source_path, const IdmlOptions& options);

// The main parse over the unpacked parts.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions& options);

// A part parsed where it was written, as the parse would parse it (parse_late_part), with
// whether a story's text holds "<Contents>" and the table with which its cells go beyond the
// document's limit (such a story is not parsed).
struct LatePartTree {
  support::ParsedXml parsed;
  bool has_contents = false;
  std::optional<std::string> oversized_table;
};

// Parts still being written when the parse begins: their names are in the map already, with no
// bytes. bring_in, called on the parse's thread when the parse first asks for one of them, puts
// the bytes of that part in place (and may put those of others of them in place with it).
// take_parsed, when set, is asked after bring_in for the tree of an XML part that its writer
// parsed (parse_late_part over the text now in place), taken once; with none the parse parses
// the part itself.
struct LateParts {
  std::vector<std::string> names;
  std::function<void(std::string_view name)> bring_in;
  std::function<std::optional<LatePartTree>(std::string_view name)> take_parsed;
};

// A part's tree as parse_handed_over_parts takes it when it was parsed ahead of the reading:
// for the parts read as trees by name (designmap.xml, the resources, the stories), parsed from
// valid UTF-8 only; the spreads and the other XML parts the parse reads, whatever their text;
// none for other parts. The tree may point into `text`, which must stay where it is (a vector
// moved keeps its bytes where they are). The text is one this process wrote, well formed by
// construction: of a part read for a few elements only (the preferences), the stretches that
// name none of them are not parsed (support::parse_own_xml_filtered).
std::optional<LatePartTree> parse_late_part(std::string_view name, std::string_view text);

// parse_idml_parts over parts handed over whole (written in this process), with the shared
// worker, when free, parsing their XML ahead of the parse in the order it reads them: the same
// document, diagnostics and error. The parts are read, not changed, but for the late ones, which
// are brought in as the parse asks for them.
std::expected<IdmlOutput, IdmlPackageError> parse_handed_over_parts(PackageParts& parts, std::string_view source_path,
                                                                    const IdmlOptions& options,
                                                                    const LateParts* late = nullptr);

// A part's text: absent, the text when it is valid UTF-8, or a Utf8 error naming the part.
std::expected<std::optional<std::string_view>, IdmlPackageError> read_part_text(const PackageParts& parts,
                                                                                 std::string_view name);

void push_diag(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
               std::string_view message, std::optional<std::string> context = std::nullopt);
void push_diag_string(std::vector<udm::ModelDiagnostic>& diags, udm::Severity severity, std::string_view code,
                      std::string message, std::optional<std::string> context = std::nullopt);

// Size limits on unpacking: one entry, and all entries together.
inline constexpr uint64_t kMaxEntryBytes = 1ull << 30;
inline constexpr uint64_t kMaxPackageBytes = 4ull << 30;

}  // namespace idml
