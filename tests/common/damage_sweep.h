// The damage sweep over an INDD file: every byte of the objects a story's text depends on, and of
// those objects' entries in the database (record header, slot word, segment and class entries),
// is changed in a few ways; each mutant is converted in memory and the outcome is held against
// the rule that damage costs only what it touched: text outside the damaged story path, text
// piece or anchored entry is in the output, every loss is named in a warning, and the run fails
// only when no text reads.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

namespace sweep {

// What a part is to the stories that depend on it.
enum class Role {
  Root,  // the root object: its chunk headers and its story list
  Story,
  TextStrand,
  FormattingStrand,
  TextPiece,
  FormattingPiece,
  Entry,  // an object a story's anchored entries name, and the objects read for it
  Frame,
  Page,
  Container,
  Other,  // any other object of the database: only its entries in the database are parts
};

// Which bytes of the object the part is: its data, or its entries in the database.
enum class Kind { Data, RecordHeader, SlotWord, SegmentEntry, ClassEntry };

std::string role_text(Role role);
std::string kind_text(Kind kind);

// One run of a part's bytes: where it lies in the file and where in the object's data (0 for
// the entries in the database).
struct Run {
  uint64_t offset = 0, position = 0, length = 0;
};

// An object (for the story list, the chunks of the root object) that stories' text depends on,
// or one of its entries in the database.
struct Part {
  Role role = Role::Frame;
  uint32_t uid = 0;
  uint32_t class_code = 0;
  std::vector<uint32_t> stories;  // uids, ascending
  std::vector<Run> runs;
  // The bytes of the object's data before this position lie on the way from the story to its
  // text: they may cost the story's whole text (the chunks up to the strand list of a story, up
  // to the piece list of a text strand; all of the entries in the database of either).
  uint64_t path_end = 0;
  Kind kind = Kind::Data;
  // A text piece: the text it holds, in UTF-16 offsets of its story's text.
  uint64_t first = 0, last = 0;
  // An anchored entry: the owners whose own text (a footnote's, a table's cells) it may cost.
  std::vector<uint32_t> owners;  // ascending
  // The record of a story's anchored objects or of its text's owners: its damage may cost the
  // text every entry owns.
  bool holds_entries = false;
};

// A paragraph of a story as the undamaged file's model holds it, folded to letters and digits:
// where its letters lie in the story's text and who owns it (the story, a footnote, a table).
struct Paragraph {
  std::string text;
  uint64_t first = 0, last = 0;
  uint32_t owner = 0;
};

// A story's text: its paragraphs (cut where the output may put other text between) that the
// undamaged output shows in a mode are checked in that mode.
struct StoryText {
  uint32_t uid = 0;
  std::vector<Paragraph> paragraphs;
  std::array<std::vector<size_t>, 2> checked;  // indexes of the paragraphs checked in each mode
  bool has_text = false;                       // holds any text at all, checked or not
};

struct Survey {
  std::string name;
  std::vector<uint8_t> file;
  std::vector<Part> parts;
  std::vector<StoryText> stories;
  std::array<std::vector<std::string>, 2> undamaged_warnings;  // per mode
  // Per mode, how often the undamaged output shows each checked paragraph's text, and which
  // checked paragraphs of all stories hold that text (story index, paragraph index).
  std::array<std::map<std::string, uint64_t>, 2> shown;
  std::array<std::map<std::string, std::vector<std::pair<size_t, size_t>>>, 2> held;
};

// Reads the file with the project's INDD reader and collects the parts every story's text
// depends on: the story list and the root's chunk headers, each story, its strands and pieces,
// the objects its anchored entries name and those read with them, the frames that show it and
// the objects read with them, the pages, spreads and layers those stand on, and of each of these
// objects and every other object of the database its record headers and slot words, segment
// entries and class entry. Converts the undamaged file in both modes for the stories' texts.
std::expected<Survey, std::string> survey(std::string name, std::vector<uint8_t> file);

// Chooses the paragraphs checked in each mode: those whose text the undamaged output's text
// (folded, per mode) shows and that lie inside no other paragraph's text; fills in how often the
// output shows each and which paragraphs hold it.
void choose_checked(Survey& survey, const std::array<std::string, 2>& undamaged_text);

// The part that holds the byte (the first, where parts share bytes); nullptr for none.
const Part* part_at(const Survey& survey, uint64_t offset);

struct Mutant {
  uint64_t offset = 0;
  uint8_t value = 0;
};

// Every byte of every part, changed by xor 0x80, to 0x00, to 0xff and by +1 (those that change it,
// once each), in file order. With `stride` above 1 only every stride-th byte is taken.
std::vector<Mutant> mutants(const Survey& survey, uint64_t stride = 1);
// A fixed sample: of each kind of part (role and which bytes, as `part_key` names it) about
// `per_kind` bytes spread evenly over its bytes, each changed in the four ways; in file order.
std::vector<Mutant> sample(const Survey& survey, uint64_t per_kind);
// "{role} ({kind})", e.g. "text piece (class entry)".
std::string part_key(const Part& part);

// What one conversion gave, in the terms the rule looks at.
struct Outcome {
  bool failed = false;
  bool threw = false;
  std::string error;                  // the failure's text
  std::string text;                   // the output's text folded (paragraphs end in '|')
  std::vector<std::string> warnings;  // warnings and errors of reading, then of writing
  std::vector<std::string> notes;     // info diagnostics
  size_t read_warnings = SIZE_MAX;    // how many of the warnings the reading gave (all, unless told)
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
  uint32_t story = 0;   // the story the finding is about (0: the document)
  std::string part;     // role, uid and class of the part the byte is in
  std::string message;  // the failure, or the first warning
};

struct Tally {
  uint64_t count = 0;
  std::vector<Example> examples;  // the first few in file order
};

struct Report {
  uint64_t mutants = 0;
  uint64_t conversions = 0;
  uint64_t failed = 0;
  std::map<std::string, Tally> violations;  // by kind and the part damaged
  std::map<std::string, Tally> allowed;
  // The violations by kind, part damaged and message (the failure or first new warning, numbers
  // and the file's path left out): the classes of fault.
  std::map<std::string, Tally> classes;
  std::map<std::string, uint64_t> mutants_by_part;  // by part_key
  // Per mutant (in order) and mode, the kinds found: for checking that runs agree.
  std::vector<std::string> verdicts;
  double slowest_ms = 0;
  // The conversions that took more than Options::slow_ms: mutant, mode and milliseconds.
  std::vector<std::tuple<Mutant, int, double>> slow;
};

struct Options {
  unsigned threads = 6;
  uint64_t page_every = 8;  // every n-th mutant is also converted in page mode (0: none)
  size_t examples = 3;      // examples kept per kind of finding
  double slow_ms = 5000;    // a conversion slower than this is listed
};

// Converts the mutants on a pool of threads, each conversion on its own thread and in memory.
Report run(const Survey& survey, const std::vector<Mutant>& mutants, const Options& options);

// One mutant converted in one mode: the findings, the failure or the warnings and notes the
// undamaged conversion does not give, as lines of text.
std::string explain(const Survey& survey, const Mutant& mutant, int mode);

// The report as lines of text: the counts, the mutants per kind of part, then per kind of finding
// how many and the first examples.
std::string describe(const Survey& survey, const Report& report);
// The parts and the paragraphs checked per story, as lines of text.
std::string describe_parts(const Survey& survey);

}  // namespace sweep
