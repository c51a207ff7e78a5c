// quillmere-convert: converts InDesign files to DOCX beside them, with the same conversion run
// as the desktop application. One line per file for scripts, then its notes and diagnostics.
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "driver/run.h"
#include "support/allocator.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace {

void usage(FILE* to) {
  std::fputs(
      "usage: quillmere-convert [--page-mode] INPUT...\n"
      "Converts each IDML, INDD or INDT file to a DOCX file beside it.\n"
      "  --page-mode   keep every frame at its page position, page by page\n",
      to);
}

// One line of text on stdout: no control characters from documents reach the terminal.
std::string printable(std::string s) {
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  support::tune_allocator();
  // Ctrl-C in the middle of a conversion leaves no private folder or half-written file behind.
  support::remove_temporaries_on_interrupt();
  bool page_mode = false;
  std::vector<std::string> inputs;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && a == "--page-mode") {
      page_mode = true;
    } else if (!options_done && (a == "-h" || a == "--help")) {
      usage(stdout);
      return 0;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "quillmere-convert: unknown option %s\n", printable(a).c_str());
      usage(stderr);
      return 2;
    } else {
      inputs.push_back(a);
    }
  }
  if (inputs.empty()) {
    usage(stderr);
    return 2;
  }

  int status = 0;
  // The inputs are one run: none of them replaces what an earlier one wrote.
  auto run = std::make_shared<driver::ConversionRun>();
  for (const std::string& input : inputs) {
    std::string shown = printable(support::lossy_utf8(input));
    driver::ConvertRequest request{input, std::nullopt, page_mode, run};
    std::expected<driver::ConvertResult, driver::CommandError> result;
    try {
      result = driver::run_conversion(request);
    } catch (const std::exception& e) {
      result = std::unexpected(driver::CommandError{std::string("background task failed: ") + e.what()});
    } catch (...) {
      result = std::unexpected(driver::CommandError{"background task failed: unknown error"});
    }
    if (!result) {
      std::printf("error %s\n", shown.c_str());
      std::fflush(stdout);
      std::fprintf(stderr, "%s\n", printable(result.error().message).c_str());
      status = 1;
      continue;
    }
    const driver::ConvertResult& r = *result;
    std::printf("ok %s -> %s source=%s pages=%llu blocks=%llu bytes=%llu diagnostics=%zu\n", shown.c_str(),
                printable(r.output).c_str(), r.source.c_str(), static_cast<unsigned long long>(r.pages),
                static_cast<unsigned long long>(r.blocks), static_cast<unsigned long long>(r.bytes),
                r.diagnostics.size());
    for (const std::string& note : r.notes) std::printf("  note %s\n", printable(note).c_str());
    for (const driver::ResultDiagnostic& d : r.diagnostics)
      std::printf("  %s %s %s %s\n", d.code.c_str(), d.level.c_str(), d.stage.c_str(), printable(d.message).c_str());
  }
  return status;
}
