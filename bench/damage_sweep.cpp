// The INDD damage sweep: every byte of the objects the stories' text depends on, changed in a
// few ways, each mutant converted in memory and held against the rule (see tests/common).
//   damage_sweep [--threads N] [--stride N] [--page-every N] [--parts] [--list] file.indd ...
// --parts lists the parts found, --list every mutant that gave a finding (offset:value, then
// mode/kind/story per finding).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "damage_sweep.h"
#include "support/fs.h"

int main(int argc, char** argv) {
  sweep::Options options;
  uint64_t stride = 1;
  bool parts = false, list = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto number = [&] { return i + 1 < argc ? std::strtoull(argv[++i], nullptr, 10) : 0ull; };
    if (a == "--threads") options.threads = static_cast<unsigned>(std::max(1ull, number()));
    else if (a == "--stride") stride = std::max(1ull, number());
    else if (a == "--page-every") options.page_every = number();
    else if (a == "--parts") parts = true;
    else if (a == "--list") list = true;
    else files.push_back(a);
  }
  if (files.empty()) {
    std::fprintf(stderr, "usage: damage_sweep [--threads N] [--stride N] [--page-every N] [--parts] [--list] file.indd ...\n");
    return 2;
  }
  int violations = 0;
  for (const std::string& file : files) {
    auto bytes = support::read_file(file);
    if (!bytes) {
      std::fprintf(stderr, "%s: not read\n", file.c_str());
      return 2;
    }
    const auto start = std::chrono::steady_clock::now();
    auto survey = sweep::survey(file, std::move(*bytes));
    if (!survey) {
      std::fprintf(stderr, "%s: %s\n", file.c_str(), survey.error().c_str());
      return 2;
    }
    if (parts) std::fputs(sweep::describe_parts(*survey).c_str(), stdout);
    const sweep::Report report = sweep::run(*survey, sweep::mutants(*survey, stride), options);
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
