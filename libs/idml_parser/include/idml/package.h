// The IDML package reader's entry: package bytes in, document and diagnostics out.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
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
};

struct IdmlOutput {
  udm::Document document;
  std::vector<udm::ModelDiagnostic> diagnostics;
  // The private folder of the images embedded in the package, when there were any. Image
  // paths in the document point into it: keep it until the conversion has ended.
  std::shared_ptr<support::TempDir> embedded_images;
};

struct IdmlPackageError {
  enum class Kind { Zip, Io, MissingDesignMap, DesignMapXml, Utf8 };
  Kind kind = Kind::Zip;
  std::string detail;  // Zip/Io: the reader's text; DesignMapXml: XML message; Utf8: part name

  std::string display() const;
  // The variant's name, for debug output.
  std::string_view name() const;
};

std::expected<IdmlOutput, IdmlPackageError> parse_idml_package(std::span<const uint8_t> package,
                                                               std::string_view source_path, const IdmlOptions& options);

// The main parse over the unpacked parts.
std::expected<IdmlOutput, IdmlPackageError> parse_idml_parts(const PackageParts& parts, std::string_view source_path,
                                                             const IdmlOptions& options);

// Trees of parts to be handed over, parsed by the thread that has the parts first (while it
// would otherwise wait), exactly as parse_handed_over_parts parses them ahead; that parse takes
// them in place of its own. Parsing stops once the trees held stand for as much text as that
// parse keeps parsed ahead of its reading.
class PartsParsedAhead {
 public:
  // Parses the part when the parse would parse it ahead and there is room; else nothing.
  void parse(std::string_view name, std::span<const uint8_t> bytes);

  struct Tree {
    support::ParsedXml parsed;
    bool has_contents = false;  // a story's text holds "<Contents>"
  };
  // The tree of the part of this name, taken once.
  std::optional<Tree> take(std::string_view name);

 private:
  std::map<std::string, Tree, std::less<>> trees_;
  uint64_t bytes_ = 0;  // the text the trees stand for
};

// parse_idml_parts over parts handed over whole (written in this process), with the shared
// worker, when free, parsing their XML ahead of the parse in the order it reads them, and the
// trees in `parsed_ahead` taken as they are: the same document, diagnostics and error. The parts
// are read, not changed.
std::expected<IdmlOutput, IdmlPackageError> parse_handed_over_parts(PackageParts& parts, std::string_view source_path,
                                                                    const IdmlOptions& options,
                                                                    PartsParsedAhead* parsed_ahead = nullptr);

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
