// The INDD damage sweep: every byte of the objects the stories' text depends on and of their
// entries in the database, changed in a few ways, each mutant converted in memory and held
// against the rule (see tests/common).
//   damage_sweep [--threads N] [--stride N | --sample N] [--only KIND] [--page-every N] [--parts] [--list]
//                [--show OFFSET:HEX] [--book] file.indd ...
// --book adds the book-like documents the test builders write (both byte orders); --sample N
// takes about N bytes of each kind of part, --only the bytes of the kinds of part whose name
// begins so ("text piece", "page (class entry)"); --parts lists the parts found, --list every mutant
// that gave a finding (offset:value, then mode/kind/story per finding); --show converts one
// mutant in both modes and prints its findings, the failure or the new warnings and the notes.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "book_builder.h"
#include "damage_sweep.h"
#include "support/fs.h"

int main(int argc, char** argv) {
  sweep::Options options;
  uint64_t stride = 1, per_kind = 0;
  bool parts = false, list = false;
  std::vector<sweep::Mutant> show;
  std::string only;  // a prefix of the kinds of part to take, e.g. "anchored entry (data)"
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
    if (a == "--threads") {
      options.threads = static_cast<unsigned>(std::max(1ull, number()));
    } else if (a == "--stride") {
      stride = std::max(1ull, number());
    } else if (a == "--sample") {
      per_kind = number();
    } else if (a == "--page-every") {
      options.page_every = number();
    } else if (a == "--parts") {
      parts = true;
    } else if (a == "--list") {
      list = true;
    } else if (a == "--show" && i + 1 < argc) {
      // OFFSET:VALUE, the value in hex: that one mutant in both modes, explained.
      const std::string spec = argv[++i];
      show.push_back({std::strtoull(spec.c_str(), nullptr, 10),
                      static_cast<uint8_t>(std::strtoul(spec.substr(spec.find(':') + 1).c_str(), nullptr, 16))});
    } else if (a == "--only" && i + 1 < argc) {
      only = argv[++i];
    } else if (a == "--book") {
      files.emplace_back("book (little-endian)", indd_test::book_document(false));
      files.emplace_back("book (big-endian)", indd_test::book_document(true));
    } else {
      auto bytes = support::read_file(a);
      if (!bytes) {
        std::fprintf(stderr, "%s: not read\n", a.c_str());
        return 2;
      }
      files.emplace_back(a, std::move(*bytes));
    }
  }
  if (files.empty()) {
    std::fprintf(stderr,
                 "usage: damage_sweep [--threads N] [--stride N | --sample N] [--only KIND] [--page-every N] [--parts] "
                 "[--list] [--show OFFSET:HEX] [--book] file.indd ...\n");
    return 2;
  }
  int violations = 0;
  for (auto& [name, bytes] : files) {
    const auto start = std::chrono::steady_clock::now();
    auto survey = sweep::survey(name, std::move(bytes));
    if (!survey) {
      std::fprintf(stderr, "%s: %s\n", name.c_str(), survey.error().c_str());
      return 2;
    }
    if (parts) std::fputs(sweep::describe_parts(*survey).c_str(), stdout);
    if (!show.empty()) {
      for (const sweep::Mutant& m : show)
        for (int mode = 0; mode < 2; ++mode) std::fputs(sweep::explain(*survey, m, mode).c_str(), stdout);
      continue;
    }
    std::vector<sweep::Mutant> mutants = per_kind ? sweep::sample(*survey, per_kind) : sweep::mutants(*survey, stride);
    if (!only.empty())
      std::erase_if(mutants, [&](const sweep::Mutant& m) { return !sweep::part_key(*sweep::part_at(*survey, m.offset)).starts_with(only); });
    const sweep::Report report = sweep::run(*survey, mutants, options);
    if (list)
      for (const std::string& verdict : report.verdicts)
        if (verdict.find(' ') != std::string::npos) std::printf("%s\n", verdict.c_str());
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s%.0f s on %u threads\n", sweep::describe(*survey, report).c_str(), seconds, options.threads);
    std::fflush(stdout);
    if (!report.violations.empty()) violations = 1;
  }
  return violations;
}
