// Linked and embedded images: link texts to files on disk.
#pragma once

#include <pugixml.hpp>

#include <map>
#include <set>

#include "idml/layout.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "idml/package.h"
#include "support/fs.h"
#include "support/worker.h"
#include "udm/document.h"

namespace idml {

// What looking a link up on disk found: the file, and whether it was found as a relocated
// project (which is reported when the link is resolved).
struct LinkLookup {
  std::optional<std::string> found;
  bool relocated = false;
};

// Link text -> resolved file path (native bytes), or none when nothing was found.
struct LinkCache : std::unordered_map<std::string, std::optional<std::string>> {
  // Whether each folder a file was looked for in is a folder (native bytes -> answer): a file is
  // asked for only in a folder that is there, and each folder is asked for once.
  std::unordered_map<std::string, bool> folders;
  // Links looked up before they were resolved (LinksLookedUpAhead), by link text.
  std::unordered_map<std::string, LinkLookup> ahead;
};

// "%" and two hexadecimal digits decoded; the text unchanged when the result is not UTF-8.
std::string percent_decode_uri(std::string_view text);

// The Links folder beside the input: the absolute source path's parent joined with "Links".
std::optional<std::filesystem::path> links_folder_of(const std::filesystem::path& source);

// Resolves one image's link (Links folder, the link's own absolute path, a relocated
// project), once per link text.
void resolve_link(udm::ImageRef& image, const std::optional<std::filesystem::path>& links_folder, LinkCache& cache,
                  std::vector<udm::ModelDiagnostic>& diags);
void resolve_block_links(std::vector<udm::Block>& blocks, const std::optional<std::filesystem::path>& links_folder,
                         LinkCache& cache, std::vector<udm::ModelDiagnostic>& diags);

// Looks links up on a pooled thread while the document is read on, when a pooled thread is
// free: each question to the file system is a system call, and a document's links ask a few for
// every folder a project may have moved to. resolve_link takes the answers once they are handed
// to its cache, and reports what it takes as it would have found it.
class LinksLookedUpAhead {
 public:
  LinksLookedUpAhead() = default;
  LinksLookedUpAhead(std::vector<std::string> links, const std::optional<std::filesystem::path>& links_folder);
  LinksLookedUpAhead(LinksLookedUpAhead&&) = default;
  LinksLookedUpAhead& operator=(LinksLookedUpAhead&&) = default;
  ~LinksLookedUpAhead() = default;  // the task (declared last) is waited for first
  // Waits for the lookups and hands them to the cache, for links it does not hold yet.
  void hand_to(LinkCache& cache);

 private:
  struct State;
  std::shared_ptr<State> state_;
  support::SharedWorker::Task task_;
};

// The graphics embedded in each of some parts, by part name, in document order.
using EmbeddedByPart = std::map<std::string, std::vector<layout::EmbeddedGraphic>, std::less<>>;

// Writes every image embedded in the package's spreads and stories into a private folder
// (created on first need) and seeds the cache under "embedded:{Self}". The graphics of the parts
// in `known` are taken as they are; the other spread, master spread and story parts are searched
// here, except those in `searched` (searched already, and holding none). Parts go in name order;
// of two graphics with one Self the first keeps the entry.
void extract_embedded_images(const PackageParts& parts, const std::set<std::string, std::less<>>& searched,
                             LinkCache& cache, std::shared_ptr<support::TempDir>& folder, const EmbeddedByPart& known = {});

// Appends every graphic embedded under `root`: an Image, ImportedPage, PDF, EPS, WMF or PICT
// without a Link whose Properties hold Contents.
void collect_embedded_graphics(const pugi::xml_node& root, std::vector<layout::EmbeddedGraphic>& out);
// The same for one element alone (not its descendants); true when it is such a graphic.
bool collect_embedded_graphic(const pugi::xml_node& e, std::vector<layout::EmbeddedGraphic>& out);

// Base64 with the standard alphabet; white space skipped, "=" ends the data.
std::optional<std::vector<uint8_t>> decode_base64(std::string_view text);

// The file extension an image's first bytes stand for ("bin" when unknown).
std::string_view sniff_image_type(const std::vector<uint8_t>& bytes);

}  // namespace idml
