// The conversion run shared by the desktop application's convert command and the command-line
// tool: find the document-fonts folder, convert with the fixed options, write the DOCX beside
// the input and describe the result.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "driver/driver.h"

namespace driver {

class ConversionRun;

struct ConvertRequest {
  std::filesystem::path input;
  std::optional<std::filesystem::path> output;
  bool page_mode = false;
  // The run this conversion is one input of; none: a run of its own.
  std::shared_ptr<ConversionRun> run = nullptr;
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

std::expected<ConvertResult, CommandError> run_conversion(const ConvertRequest& request);

// The files one run of conversions has written: the command line's inputs, or one batch of files
// the window converts. A later input of the run never replaces them: an input whose own output
// name is taken is written as its full file name plus ".docx" (a.indd.docx beside a.docx), and
// fails when that is taken too, as does a request's own `output` that is taken. A name is taken
// under every path to it, and stays taken when its file is removed, so a run's names follow from
// its inputs. Files of earlier runs are replaced as usual. The inputs of one run may be converted
// on several threads.
class ConversionRun {
 private:
  friend std::expected<ConvertResult, CommandError> run_conversion(const ConvertRequest& request);

  // Chooses the output for `request` and writes `bytes` there; the path written.
  std::expected<std::filesystem::path, CommandError> write(const ConvertRequest& request,
                                                            const std::vector<uint8_t>& bytes);
  bool wrote(const std::filesystem::path& path) const;

  std::mutex mutex_;
  std::set<std::filesystem::path> paths_;    // each folder resolved, then the file name
  std::set<std::pair<dev_t, ino_t>> files_;  // one file under two names too (a folder that ignores case)
};

// InDesign's document-fonts folder in `dir` ("." when empty): the first entry whose name, with
// white space and underscores removed and lower-cased, reads "documentfonts" and is a folder.
std::optional<std::filesystem::path> find_document_fonts_folder(const std::filesystem::path& dir);

// The input with the extension of its file name replaced by "docx".
std::filesystem::path default_output_path(const std::filesystem::path& input);

// The fixed options of a conversion run.
DriverOptions run_options(const ConvertRequest& request);

}  // namespace driver
