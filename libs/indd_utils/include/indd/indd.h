// The INDD side: an INDD or INDT file turned into an IDML package in memory.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "indd/error.h"

namespace indd {

// A preview image the document holds for graphics whose file it does not hold: the reference
// ids of those graphics ("u" and the uid in hexadecimal) and the preview object's bytes.
struct InddPreview {
  std::vector<std::string> graphic_ids;
  std::vector<uint8_t> data;
};

struct PackageUnderWay;

// Parses a late part on the thread that has just written it, for the reader the parts are handed
// to: the part's name and text in, what that reader takes back with take_parsed out (none:
// nothing). The text stays where it is until the package is given.
using PartParser = std::function<std::shared_ptr<void>(std::string_view name, std::string_view text)>;

struct InddToIdmlOutput {
  std::vector<uint8_t> package;
  // Every entry of the package by its name, when asked for: a reader in the same process reads
  // them as they are instead of unpacking the package again. Some are still being written beside
  // the caller when handed back: `late_parts` names them, and their bytes stay empty until
  // bring_in puts them in place. finish_package, called once, brings in those left, adds the
  // writing's warnings to `warnings` and gives the package, stored from the parts beside the
  // caller's work, or the error storing met. Until then the caller may move the map's entries
  // (nodes) about but must leave their names and bytes as they are.
  std::map<std::string, std::vector<uint8_t>> parts;
  std::vector<std::string> late_parts;
  std::vector<std::string> warnings;
  // The reading's notes: records InDesign wrote that the reader does not know and left out.
  std::vector<std::string> notes;
  // Where a placed graphic names its preview is not known: no preview is collected yet.
  std::vector<InddPreview> previews;
  // The reference ids ("u" and the uid in hexadecimal) of the stories with text that damage left
  // without the frame they start in, in the order read: the reader has named each, and their text
  // is to be kept after the placed text.
  std::vector<std::string> kept_unshown_stories;

  // Puts the bytes of the late part of this name (and of parts written with it) in place, writing
  // them on this thread when no thread has begun them, else waiting for them; nothing for a part
  // that is in. On the thread that converted the file.
  void bring_in(std::string_view name);
  // What the parser gave for the late part of this name, once it is in; taken once.
  std::shared_ptr<void> take_parsed(std::string_view name);
  std::expected<std::vector<uint8_t>, InddError> finish_package();

  std::shared_ptr<PackageUnderWay> under_way;
};

// Converts an INDD or INDT file to IDML package bytes. `document_name` is the input's file name.
// With `keep_parts`, the package's entries are handed back, and the package after them, and
// `parser` parses Styles.xml, the preferences, the spreads, the stories and Graphic.xml where
// they are written.
std::expected<InddToIdmlOutput, InddError> indd_to_idml(std::span<const uint8_t> bytes, std::string_view document_name,
                                                        bool keep_parts = false, const PartParser& parser = {});

}  // namespace indd
