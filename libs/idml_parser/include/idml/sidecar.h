// The optional sidecar of composed block placements: which frame each block of a threaded
// story was composed into.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "idml/layout.h"
#include "udm/document.h"

namespace idml {

namespace sidecar {
struct Entry {
  std::string kind;                // "paragraph", "table" or "image"
  std::optional<uint64_t> frame;   // position in the story's frames
  std::optional<uint64_t> page;
};
}  // namespace sidecar

struct SidecarStory {
  std::string id;
  std::string head;  // the first 64 characters of the story's text
  uint64_t chars = 0;
  std::vector<std::string> frames;
  std::vector<sidecar::Entry> entries;
};

struct Sidecar {
  std::string generator;
  std::string source;
  std::vector<SidecarStory> stories;
};

// Reads and checks a sidecar file; the error is a text naming the problem and its position.
std::expected<Sidecar, std::string> read_sidecar(const std::filesystem::path& path);
std::expected<Sidecar, std::string> parse_sidecar(std::string_view text);

// Moves the blocks of threaded stories to the frames the sidecar gives.
void apply_sidecar(const Sidecar& sidecar, std::vector<udm::Block>& body, const layout::LayoutResult& layout,
                   std::vector<udm::ModelDiagnostic>& diags);

}  // namespace idml
