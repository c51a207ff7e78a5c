// The conversion run shared by the desktop application's convert command and the command-line
// tool: find the document-fonts folder, convert with the fixed options, write the DOCX beside
// the input and describe the result.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/driver.h"

namespace driver {

struct ConvertRequest {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  bool page_mode = false;
};

struct ResultDiagnostic {
  std::string stage;  // "parse" or "docx"
  std::string level;  // "info", "warning", "error"
  std::string code;
  std::string message;
};

struct ConvertResult {
  std::string output;
  std::string source;  // "INDD" or "IDML"
  uint64_t blocks = 0;
  uint64_t pages = 0;
  uint64_t bytes = 0;
  std::vector<std::string> notes;
  std::vector<ResultDiagnostic> diagnostics;

  // Compact JSON with the keys in declaration order.
  std::string to_json() const;
};

struct CommandError {
  std::string message;
};

// InDesign's document-fonts folder in `dir` ("." when empty): the first entry whose name, with
// white space and underscores removed and lower-cased, reads "documentfonts" and is a folder.
std::optional<std::filesystem::path> find_document_fonts_folder(const std::filesystem::path& dir);

// The input with the extension of its file name replaced by "docx".
std::filesystem::path default_output_path(const std::filesystem::path& input);

// The fixed options of a conversion run.
DriverOptions run_options(const ConvertRequest& request);

std::expected<ConvertResult, CommandError> run_conversion(const ConvertRequest& request);

}  // namespace driver
