// A written package rendered by LibreOffice: its first page as pixels, and its words with their
// boxes, for tests that check what a reader of the document sees.
#pragma once

#include <array>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "images/decode.h"
#include "support/fs.h"
#include "test_files.h"

namespace qmtest {

inline bool libreoffice_available() {
  return std::system("command -v soffice >/dev/null 2>&1 && command -v pdftoppm >/dev/null 2>&1 && "
                     "command -v pdftotext >/dev/null 2>&1") == 0;
}

// Converts the package to PDF in the scratch folder ("{stem}.pdf"), draws its first page at
// 60 dpi and writes its words with their boxes to "{stem}.html"; the page, or nothing on failure.
inline std::optional<images::Rgba> render_first_page(const Scratch& dir, const std::vector<uint8_t>& docx,
                                                   const std::string& stem) {
  dir.write(stem + ".docx", docx);
  const std::string q = "'" + dir.path().string() + "'";
  const std::string cmd = "cd " + q + " && HOME=" + q + " timeout 180 soffice -env:UserInstallation=file://" +
                          dir.path().string() + "/lo --headless --convert-to pdf " + stem + ".docx >/dev/null 2>&1" +
                          " && pdftoppm -png -r 60 -f 1 -l 1 -singlefile " + stem + ".pdf " + stem + " >/dev/null 2>&1" +
                          " && pdftotext -bbox " + stem + ".pdf " + stem + ".html >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return std::nullopt;
  auto png = support::read_file(dir.path() / (stem + ".png"));
  if (!png) return std::nullopt;
  auto page = images::decode_png(*png);
  if (!page) return std::nullopt;
  return std::move(*page);
}

// LibreOffice's PDF of the package as pdftotext lays it out (pages end in a form feed); empty
// when a step fails.
inline std::string libreoffice_text(const Scratch& dir, const std::vector<uint8_t>& docx, const std::string& stem) {
  dir.write(stem + ".docx", docx);
  const std::string q = "'" + dir.path().string() + "'";
  const std::string cmd = "cd " + q + " && HOME=" + q + " timeout 180 soffice -env:UserInstallation=file://" +
                          dir.path().string() + "/lo --headless --convert-to pdf " + stem + ".docx >/dev/null 2>&1" +
                          " && pdftotext -layout -enc UTF-8 " + stem + ".pdf " + stem + ".txt >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return {};
  auto text = support::read_file(dir.path() / (stem + ".txt"));
  return text ? std::string(text->begin(), text->end()) : std::string();
}

// How many pixels of the page lie within `tolerance` of the colour in every channel.
inline size_t pixels_near(const images::Rgba& page, std::array<int, 3> colour, int tolerance) {
  size_t n = 0;
  for (size_t i = 0; i + 3 < page.data.size(); i += 4) {
    bool near = true;
    for (int c = 0; c < 3; ++c) near = near && std::abs(page.data[i + c] - colour[c]) <= tolerance;
    n += near;
  }
  return n;
}

}  // namespace qmtest
