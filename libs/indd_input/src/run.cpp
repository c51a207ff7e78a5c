/*
 * Takes one conversion request from input path to a .docx on disk and a printable result.
 * run_conversion picks the options, converts the document in memory, hands the bytes to
 * ConversionRun::write, and only then fills the result with counts, notes and diagnostics.
 * Requests that share a ConversionRun share its record of written files, kept under a mutex, which
 * stops one input's output from overwriting another's. A failed conversion returns before the
 * write, so no output is created or replaced.
 */
#include "driver/run.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "support/fs.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace driver {
namespace fs = std::filesystem;

// Names are compared with underscores and white space dropped and case folded, so "Document
// fonts", "document_fonts" and "DocumentFonts" all match. An empty argument means the current
// folder, which is what parent_path() gives for a bare file name. A folder that cannot be listed
// counts as having none. With several matches the first one listed wins, and directory order is
// unspecified.
std::optional<fs::path> find_document_fonts_folder(const fs::path& dir_in) {
  fs::path dir = dir_in.empty() ? fs::path(".") : dir_in;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return std::nullopt;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return std::nullopt;
    std::string name = support::path_text(it->path().filename());
    std::string squeezed;
    size_t pos = 0;
    while (pos < name.size()) {
      char32_t c = support::decode_utf8(name, pos);
      if (c == U'_' || support::is_white_space(c)) continue;
      support::append_utf8(squeezed, c);
    }
    if (support::to_lower(squeezed) != "documentfonts") continue;
    fs::path candidate = dir / it->path().filename();
    std::error_code sec;
    if (fs::is_directory(candidate, sec)) return candidate;
  }
  return std::nullopt;
}

fs::path default_output_path(const fs::path& input) {
  std::string name = input.filename().native();
  size_t dot = name.rfind('.');
  // Only the last extension goes: "a.b.indd" gives "a.b.docx". A leading dot is part of the name,
  // so ".indd" gives ".indd.docx".
  std::string out_name = (dot == std::string::npos || dot == 0) ? name + ".docx" : name.substr(0, dot) + ".docx";
  return input.parent_path() / out_name;
}

DriverOptions run_options(const ConvertRequest& request) {
  DriverOptions o;
  auto fonts_dir = find_document_fonts_folder(request.input.parent_path());
  // With no such folder the source is None, so setup_fonts opens no store and does not consult
  // ORVANEL_FONTS or fonts.toml; the installed fonts still apply.
  o.font_source = fonts_dir ? FontSource::from_root(*fonts_dir) : FontSource::none();
  o.system_fonts = true;
  o.image_dpi = 220.0;
  o.shape_dpi = 150.0;
  o.shape_pixel_budget = 50'000'000;
  o.include_unplaced = false;
  o.grep_styles = o.convert_images = o.decode_math_fonts = o.write_equations = true;
  o.page_mode = request.page_mode;
  o.image_backend = 2;
  return o;
}

namespace {

// The output must never replace the input (same file by device and inode, or same path).
bool same_file(const fs::path& a, const fs::path& b) {
  struct stat sa, sb;
  // Needs both files to exist. An output not yet created falls through to the path comparison,
  // where weakly_canonical accepts missing trailing parts.
  if (::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0)
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
  std::error_code ea, eb;
  fs::path ca = fs::weakly_canonical(a, ea), cb = fs::weakly_canonical(b, eb);
  return !ea && !eb && ca == cb;
}

// Where a file is: its folder made absolute with symbolic links and "." and ".." resolved, then
// its name (a link in the name's place is replaced by the write, not followed).
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  fs::path dir = fs::weakly_canonical(abs.parent_path(), ec);
  if (ec) dir = abs.parent_path().lexically_normal();
  return dir / abs.filename();
}

std::string lower_level(udm::Severity s) {
  switch (s) {
    case udm::Severity::Info: return "info";
    case udm::Severity::Warning: return "warning";
    case udm::Severity::Error: return "error";
  }
  return "info";
}

}  // namespace

// The path check still holds if the written file has since been removed; the device and inode
// check catches another name for the same file, such as a hard link. It takes no lock itself:
// write calls it with mutex_ held.
bool ConversionRun::wrote(const fs::path& path) const {
  if (paths_.contains(resolved(path))) return true;
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && files_.contains({st.st_dev, st.st_ino});
}

std::expected<fs::path, CommandError> ConversionRun::write(const ConvertRequest& request,
                                                           const std::vector<uint8_t>& bytes) {
  // Choosing, writing and recording are one step: two inputs of the run finishing together
  // never both take a name.
  std::lock_guard lock(mutex_);
  fs::path output = request.output ? *request.output : default_output_path(request.input);
  // Example: a.indd writes a.docx, then a.idml beside it in the same run gets a.idml.docx. A
  // requested output is never renamed.
  if (!request.output && wrote(output)) {
    fs::path full = request.input.filename();
    full += ".docx";
    output = request.input.parent_path() / full;
  }
  std::string output_text = support::path_text(output);
  // Also tests the fallback name: the same input given three times gets a.docx, then a.indd.docx,
  // then this error.
  if (wrote(output))
    return std::unexpected(CommandError{"writing " + output_text + ": an earlier input of this run wrote this file"});
  if (same_file(output, request.input))
    return std::unexpected(CommandError{"writing " + output_text + ": the output would replace the input"});
  if (auto w = support::write_file_atomic(output, bytes); !w)
    return std::unexpected(CommandError{"writing " + output_text + ": " + support::error_text(w.error())});
  // Recorded only after a successful write, so a failed one leaves the name free. The inode is
  // read now because the write can put a new file in place of the old.
  paths_.insert(resolved(output));
  struct stat st;
  if (::stat(output.c_str(), &st) == 0) files_.insert({st.st_dev, st.st_ino});
  return output;
}

std::expected<ConvertResult, CommandError> run_conversion(const ConvertRequest& request) {
  // A path with a NUL would name a different file to the system than the one shown.
  auto has_nul = [](const fs::path& p) { return p.native().find('\0') != std::string::npos; };
  if (has_nul(request.input))
    return std::unexpected(
        CommandError{"reading " + support::path_text(request.input) + ": file name contained an unexpected NUL byte"});
  if (request.output && has_nul(*request.output))
    return std::unexpected(
        CommandError{"writing " + support::path_text(*request.output) + ": file name contained an unexpected NUL byte"});
  DriverOptions options = run_options(request);
  auto converted = convert_document(request.input, options);
  if (!converted) return std::unexpected(CommandError{converted.error().display()});

  ConversionRun alone;
  // A request without a run starts with an empty record, so a .docx left by an earlier conversion
  // is replaced, not avoided.
  auto output = (request.run ? *request.run : alone).write(request, converted->docx);
  if (!output) return std::unexpected(output.error());

  ConvertResult r;
  r.output = support::path_text(*output);
  r.source = converted->from_indd ? "INDD" : "IDML";
  r.blocks = converted->blocks;
  r.pages = converted->pages;
  r.bytes = converted->docx.size();
  r.notes = std::move(converted->notes);
  r.diagnostics.reserve(converted->parse_diagnostics.size() + converted->docx_diagnostics.size());
  for (auto& d : converted->parse_diagnostics)
    r.diagnostics.push_back({"parse", lower_level(d.severity), std::move(d.code), std::move(d.message)});
  for (auto& d : converted->docx_diagnostics)
    r.diagnostics.push_back(
        {"docx", d.level == docx::DiagLevel::Info ? "info" : "warning", std::move(d.code), std::move(d.message)});
  return r;
}

std::string ConvertResult::to_json() const {
  // The ordered variant prints keys in the order they are assigned here.
  nlohmann::ordered_json j;
  j["output"] = output;
  j["source"] = source;
  j["blocks"] = blocks;
  j["pages"] = pages;
  j["bytes"] = bytes;
  // Set explicitly so that an empty list prints as [] and not null.
  j["notes"] = nlohmann::ordered_json::array();
  for (const auto& n : notes) j["notes"].push_back(n);
  j["diagnostics"] = nlohmann::ordered_json::array();
  for (const auto& d : diagnostics) {
    nlohmann::ordered_json e;
    e["stage"] = d.stage;
    e["level"] = d.level;
    e["code"] = d.code;
    e["message"] = d.message;
    j["diagnostics"].push_back(std::move(e));
  }
  // Compact, on one line. The replace handler turns invalid UTF-8 in a string into U+FFFD, where
  // the default would throw.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace driver
