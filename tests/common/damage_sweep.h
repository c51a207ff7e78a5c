// The damage sweep over an INDD file: every byte of the objects a story's text depends on is
// changed in a few ways, each mutant is converted in memory, and the outcome is held against
// the rule that damage costs only what it touched: a story whose text piece is unchanged and
// reachable is in the output whole, every story lost or shortened is named in a warning, and
// the run fails only when no text reads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sweep {

// What a part is to the stories that depend on it.
enum class Role { StoryList, Story, TextStrand, FormattingStrand, TextPiece, FormattingPiece, Frame, Container };

std::string role_text(Role role);

// One run of a part's bytes: where it lies in the file and where in the object's data.
struct Run {
  uint64_t offset = 0, position = 0, length = 0;
};

// An object (for the story list, the chunk of the root object) that stories' text depends on.
struct Part {
  Role role = Role::Frame;
  uint32_t uid = 0;
  uint32_t class_code = 0;
  std::vector<uint32_t> stories;  // uids, ascending
  std::vector<Run> runs;
  // The bytes of the object's data before this position lie on the way from the story to its
  // text: the chunks up to the strand list of a story, up to the piece list of a text strand,
  // all of a text piece. 0 for the other parts.
  uint64_t path_end = 0;
};

// A story's text as the undamaged file's output shows it: its paragraphs, folded to letters and
// digits, that the output holds in each mode (0 flow, 1 page).
struct StoryText {
  uint32_t uid = 0;
  std::array<std::vector<std::string>, 2> paragraphs;
};

struct Survey {
  std::string name;
  std::vector<uint8_t> file;
  std::vector<Part> parts;
  std::vector<StoryText> stories;
  std::array<std::vector<std::string>, 2> undamaged_warnings;  // per mode
};

// Reads the file with the project's INDD reader, collects the parts every story's text depends
// on (the story list, each story, its strands and pieces, the frames that show it and the objects
// read with them, the spreads and layers those stand on) and converts the undamaged file in both modes for the stories' texts.
std::expected<Survey, std::string> survey(std::string name, std::vector<uint8_t> file);

// The part that holds the byte (the first, where parts share bytes); nullptr for none.
const Part* part_at(const Survey& survey, uint64_t offset);

struct Mutant {
  uint64_t offset = 0;
  uint8_t value = 0;
};

// Every byte of every part, changed by xor 0x80, to 0x00, to 0xff and by +1 (those that change it,
// once each), in file order. With `stride` above 1 only every stride-th byte is taken.
std::vector<Mutant> mutants(const Survey& survey, uint64_t stride = 1);

// What one conversion gave, in the terms the rule looks at.
struct Outcome {
  bool failed = false;
  bool threw = false;
  std::string error;                  // the failure's text
  std::string text;                   // the output's text folded (paragraphs end in '|')
  std::vector<std::string> warnings;  // warnings and errors of reading and writing
  std::vector<std::string> notes;     // info diagnostics
};

// The text of the output's body, header, footer and note parts, folded to letters and digits,
// each paragraph ending in '|'.
std::string docx_text(const std::vector<uint8_t>& docx);
// Letters and digits of a text.
std::string fold(std::string_view text);

// A breach of the rule, or an outcome the rule allows that is counted apart.
struct Finding {
  std::string kind;
  bool violation = true;
  uint32_t story = 0;
};

// Holds one mutant's outcome in one mode against the rule.
std::vector<Finding> judge(const Survey& survey, const Mutant& mutant, int mode, const Outcome& outcome);

struct Example {
  Mutant mutant;
  int mode = 0;
  std::string part;     // role, uid and class of the part the byte is in
  std::string message;  // the failure, or the first warning
};

struct Tally {
  uint64_t count = 0;
  Example example;  // the first in file order
};

struct Report {
  uint64_t mutants = 0;
  uint64_t conversions = 0;
  uint64_t failed = 0;
  std::map<std::string, Tally> violations;  // by kind and the role of the part damaged
  std::map<std::string, Tally> allowed;
  // Per mutant (in order) and mode, the kinds found: for checking that runs agree.
  std::vector<std::string> verdicts;
  double slowest_ms = 0;
};

struct Options {
  unsigned threads = 6;
  uint64_t page_every = 8;  // every n-th mutant is also converted in page mode (0: none)
};

// Converts the mutants on a pool of threads, each conversion on its own thread and in memory.
Report run(const Survey& survey, const std::vector<Mutant>& mutants, const Options& options);

// The report as lines of text: the counts, then per kind how many and the first example.
std::string describe(const Survey& survey, const Report& report);
// The parts and the paragraphs checked per story, as lines of text.
std::string describe_parts(const Survey& survey);

}  // namespace sweep
