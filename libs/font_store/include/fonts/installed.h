// The installed fonts: the faces of every font file in the installed-font folders. Reading them
// means opening every font file, so the list is kept on disk between processes in an index
// checked against the folders' states: while no folder changed nothing is read again, and a
// changed folder's files are read again alone.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fonts/faces.h"
#include "fonts/folders.h"

namespace fonts {

// One installed-font folder's font files, as font_folder_stamp lists them.
struct InstalledListing {
  std::vector<std::filesystem::path> files;
  uint64_t stamp = 0;
  bool readable = false;
  bool operator==(const InstalledListing&) const = default;
};

// What one font file holds.
struct InstalledFontFile {
  std::vector<FontFace> faces;
  std::vector<std::string> postscript_names;
  bool operator==(const InstalledFontFile&) const = default;
};

struct InstalledFontList {
  std::vector<std::filesystem::path> dirs;
  std::vector<InstalledListing> listings;  // one per folder of `dirs`
  std::vector<FolderState> folders;        // every folder the listings walked
  int64_t listed_at = 0;                   // seconds since 1970
  std::map<std::filesystem::path, InstalledFontFile> files;  // every listed file that could be read
  FacePathMap scanned;                                       // scan_font_dir over `dirs`
  bool operator==(const InstalledFontList&) const = default;

  // Every face in folder, file and face order.
  std::vector<FontFace> faces() const;
  // Whether the folder states alone tell that nothing changed since the listing: a folder
  // changed this close to its listing may change again within the same tick of its clock.
  bool settled() const;
};

// The list of `dirs`, reading only the font files that `known` does not hold for an unchanged,
// settled folder. `files_read` counts the files opened.
InstalledFontList list_installed_fonts(const std::vector<std::filesystem::path>& dirs, const InstalledFontList* known,
                                       int64_t now, size_t* files_read = nullptr);

// Whether every folder of a settled list is as it was listed (a stat per folder).
bool installed_fonts_unchanged(const InstalledFontList& list);

// The index file form; none when the bytes are not a whole index of this version.
std::vector<uint8_t> installed_index_bytes(const InstalledFontList& list);
std::optional<InstalledFontList> parse_installed_index(std::span<const uint8_t> bytes);

// The index file of this user: orvanel/installed-fonts.idx under XDG_CACHE_HOME, else under
// ~/.cache; none without either.
std::optional<std::filesystem::path> installed_index_file();

// The list of `dirs`: the index file's while it was made for these folders and none of them
// changed; else listed again (after `known`, else after the index file) and the index file
// rewritten. An index file that cannot be read or written costs only the reading of the fonts.
InstalledFontList installed_fonts(const std::vector<std::filesystem::path>& dirs,
                                  const std::optional<std::filesystem::path>& index_file, int64_t now,
                                  const InstalledFontList* known = nullptr, size_t* files_read = nullptr);

}  // namespace fonts
