// The damage sweep: the parts it finds in the corpus files and the book the test builders write,
// the rule it holds outcomes against, and a fixed slice of it over them that covers every kind
// of part.
#include "damage_sweep.h"

#include <gtest/gtest.h>

#include "../indd_utils/book_builder.h"
#include "support/fs.h"
#include "test_files.h"

namespace {

const std::string kSample = "metanorma/sample-with-image/sample-with-image.indd", kTika = "indd/tika/testINDD.indd",
                  kFlyer = "indd/format-corpus/Neddy_Flyer_HeatherRyan.indd", kCalendar = "indd/calendar/template.indt",
                  kBook = "book";

const sweep::Survey& surveyed(const std::string& name) {
  static std::map<std::string, sweep::Survey> done;
  if (auto it = done.find(name); it != done.end()) return it->second;
  std::vector<uint8_t> bytes;
  if (name == kBook) {
    bytes = indd_test::book_document();
  } else {
    auto read = support::read_file(qmtest::corpus(name));
    EXPECT_TRUE(read) << name;
    if (read) bytes = std::move(*read);
  }
  auto survey = sweep::survey(name, std::move(bytes));
  EXPECT_TRUE(survey) << survey.error();
  return done.emplace(name, survey ? std::move(*survey) : sweep::Survey{}).first->second;
}

// The part of the object with the uid whose bytes are of the kind.
const sweep::Part* find_part(const sweep::Survey& survey, uint32_t uid, sweep::Kind kind) {
  for (const sweep::Part& p : survey.parts)
    if (p.uid == uid && p.kind == kind) return &p;
  return nullptr;
}

}  // namespace

// The bytes named in the reports of lost text lie in the parts the sweep finds, in the role and
// kind the reports give them; the book's parts hold its pages, frames and stories, each text
// piece with the stretch of text it holds and each anchored entry with the owners it may cost.
TEST(DamageSweep, PartsHoldTheBytesOfKnownDamage) {
  using sweep::Kind;
  using sweep::Role;
  struct Case {
    const std::string& file;
    uint64_t offset;
    Role role;
    Kind kind;
    uint32_t uid;    // 0: any
    uint32_t story;  // a story that depends on the part; 0: none
  };
  const std::vector<Case> cases = {
      {kSample, 857279, Role::FormattingPiece, Kind::Data, 238, 225},
      {kSample, 864584, Role::FormattingStrand, Kind::Data, 255, 254},
      {kSample, 869517, Role::Frame, Kind::Data, 0, 254},
      {kSample, 58629, Role::Root, Kind::Data, 1, 254},
      {kSample, 865549, Role::TextPiece, Kind::Data, 0, 254},
      {kSample, 856928, Role::TextStrand, Kind::Data, 228, 225},
      {kSample, 849742, Role::Container, Kind::Data, 212, 254},
      {kSample, 850424, Role::Page, Kind::Data, 214, 316},
      {kSample, 1712072, Role::Frame, Kind::SlotWord, 345, 225},
      {kTika, 829223, Role::FormattingPiece, Kind::Data, 224, 214},
      {kTika, 830861, Role::Frame, Kind::Data, 0, 214},
      {kTika, 829844, Role::Frame, Kind::Data, 0, 214},
      {kTika, 835593, Role::Frame, Kind::Data, 234, 214},
      {kTika, 53838, Role::Root, Kind::Data, 1, 214},
      {kTika, 53293, Role::Root, Kind::Data, 1, 214},  // a chunk header of the root
      {kTika, 48280, Role::Page, Kind::ClassEntry, 203, 214},
      {kTika, 48748, Role::Frame, Kind::ClassEntry, 232, 214},
      {kTika, 48460, Role::Story, Kind::ClassEntry, 214, 214},
      {kTika, 832966, Role::Other, Kind::SegmentEntry, 187, 0},
      {kTika, 45131, Role::Other, Kind::ClassEntry, 6, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.offset));
    const sweep::Survey& survey = surveyed(c.file);
    const sweep::Part* part = sweep::part_at(survey, c.offset);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(sweep::role_text(part->role), sweep::role_text(c.role));
    EXPECT_EQ(sweep::kind_text(part->kind), sweep::kind_text(c.kind));
    if (c.uid) {
      EXPECT_EQ(part->uid, c.uid);
    }
    if (c.story) {
      EXPECT_TRUE(std::count(part->stories.begin(), part->stories.end(), c.story)) << part->uid;
    } else {
      EXPECT_TRUE(part->stories.empty()) << part->uid;
    }
  }

  // The book: every kind of part of its pages, frames, stories, pieces and anchored entries.
  using U = indd_test::BookUids;
  const sweep::Survey& book = surveyed(kBook);
  struct Object {
    uint32_t uid;
    Role role;
    uint32_t story;
  };
  for (const Object& o : std::vector<Object>{{U::left_page, Role::Page, U::chapter},
                                             {U::right_page, Role::Page, U::chapter},
                                             {U::second_right_page, Role::Page, U::table_story},
                                             {U::chapter_frames[1], Role::Frame, U::chapter},
                                             {U::chapter, Role::Story, U::chapter},
                                             {U::chapter_text, Role::TextStrand, U::chapter},
                                             {U::first_piece, Role::TextPiece, U::chapter},
                                             {U::footnote, Role::Entry, U::chapter},
                                             {U::note, Role::Entry, U::chapter},
                                             {U::variable, Role::Entry, U::chapter},
                                             {U::picture, Role::Entry, U::chapter},
                                             {U::table, Role::Entry, U::table_story},
                                             {U::destination, Role::Entry, U::table_story},
                                             {U::aside_frame, Role::Entry, U::table_story}})
    for (Kind kind : {Kind::Data, Kind::RecordHeader, Kind::SlotWord, Kind::SegmentEntry, Kind::ClassEntry}) {
      SCOPED_TRACE(std::to_string(o.uid) + " " + sweep::kind_text(kind));
      const sweep::Part* part = find_part(book, o.uid, kind);
      ASSERT_NE(part, nullptr);
      EXPECT_FALSE(part->runs.empty());
      EXPECT_EQ(sweep::role_text(part->role), sweep::role_text(o.role));
      EXPECT_TRUE(std::count(part->stories.begin(), part->stories.end(), o.story));
    }
  // The chapter's pieces follow one another; the table's objects may cost its cells' text, the
  // footnote its own.
  uint64_t end = 0;
  for (uint32_t piece = U::first_piece; piece < U::first_piece + indd_test::BookText::chapter_pieces; ++piece) {
    const sweep::Part* part = find_part(book, piece, Kind::Data);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->first, end);
    EXPECT_GT(part->last, part->first);
    end = part->last;
  }
  EXPECT_TRUE(std::count(find_part(book, U::table_reference, Kind::Data)->owners.begin(),
                         find_part(book, U::table_reference, Kind::Data)->owners.end(), U::table));
  EXPECT_EQ(find_part(book, U::footnote, Kind::Data)->owners, std::vector<uint32_t>{U::footnote});

  // Every story's text is checked in both modes, the footnote's in flow mode; the flyer's
  // stories, each shown four times, are checked too.
  for (const std::string* file : {&kSample, &kTika, &kBook, &kFlyer}) {
    const sweep::Survey& survey = surveyed(*file);
    for (const sweep::StoryText& story : survey.stories) {
      if (file == &kFlyer && story.paragraphs.empty()) continue;  // stories of one short word
      for (int mode = 0; mode < 2; ++mode) EXPECT_FALSE(story.checked[mode].empty()) << *file << " " << story.uid;
    }
  }
  EXPECT_EQ(surveyed(kSample).stories.size(), 4u);
  EXPECT_EQ(surveyed(kTika).stories.size(), 1u);
  const sweep::StoryText& chapter = surveyed(kBook).stories.at(0);
  EXPECT_EQ(chapter.checked[0].size(), chapter.paragraphs.size());
  for (const auto& [text, shown] : surveyed(kFlyer).shown[0]) EXPECT_EQ(shown, 4u) << text;
}

// Outcomes held against the rule: text outside the damaged part is kept (a damaged text piece
// costs its own text, a damaged entry the text it owns, damage to a story's path its story); what
// the damage may cost is lost only with a warning naming the story; a changed letter is no loss;
// a text shown twice must be shown as often as the damage allows; the run fails only when no text
// reads, and never converts to nothing; the pasteboard and hidden-layer policy stands where
// nothing was reported.
TEST(DamageSweep, JudgeHoldsOutcomesAgainstTheRule) {
  using sweep::Kind;
  using sweep::Part;
  using sweep::Role;
  sweep::Survey survey;
  survey.file.assign(800, 0);
  survey.file[604] = 30;  // the uid of the frame's class entry
  auto part = [](Role role, uint32_t uid, std::vector<uint32_t> stories, uint64_t at, uint64_t path_end = 0) {
    return Part{role, uid, 0, std::move(stories), {{at, 0, 10}}, path_end};
  };
  Part first = part(Role::TextPiece, 11, {10}, 100), second = part(Role::TextPiece, 12, {10}, 110);
  first.last = 20;
  second.first = 20, second.last = 40;
  Part footnote = part(Role::Entry, 14, {10}, 400);
  footnote.owners = {14};
  Part frame_class = part(Role::Frame, 30, {20}, 600);
  frame_class.kind = Kind::ClassEntry;
  frame_class.runs = {{600, 0, 16}};
  survey.parts = {first, second, part(Role::FormattingPiece, 13, {10}, 200), part(Role::Root, 1, {10, 20}, 300),
                  footnote, part(Role::Story, 20, {20}, 500, 5), frame_class, part(Role::Story, 40, {40}, 700, 10)};
  auto story = [](uint32_t uid, std::vector<sweep::Paragraph> paragraphs) {
    return sweep::StoryText{uid, std::move(paragraphs), {}, true};
  };
  survey.stories = {story(10, {{"onceuponatime", 0, 13, 10}, {"footnotetext", 14, 20, 14}, {"inthemeadow", 25, 36, 10}}),
                    story(20, {{"cybernetictree", 0, 14, 20}}), story(40, {{"quietembrace", 0, 12, 40}}),
                    story(50, {{"twicetold", 0, 9, 50}}), story(60, {{"twicetold", 0, 9, 60}})};
  const std::string whole = "onceuponatime|inthemeadow|cybernetictree|quietembrace|twicetold|twicetold|footnotetext|";
  sweep::choose_checked(survey, {whole, whole});
  const std::string without_meadow = "onceuponatime|cybernetictree|quietembrace|twicetold|twicetold|footnotetext|";
  struct Case {
    const char* name;
    sweep::Mutant mutant;
    sweep::Outcome outcome;
    std::vector<std::string> kinds;  // kind and story of each finding
  };
  const std::vector<Case> cases = {
      {"formatting damage, all kept", {205, 0x80}, {false, false, "", whole, {"story 10: its formatting is damaged"}, {}}, {}},
      {"formatting damage loses a story, named", {205, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|quietembrace|twicetold|twicetold|footnotetext|",
        {"story 20 left out: corrupt database"}, {}},
       {"text of an untouched story lost 20"}},
      {"the second piece damaged costs its text, named", {113, 0x80},
       {false, false, "", without_meadow, {"story 10: 13 of its 24 characters kept"}, {}},
       {"text lost to damage of its text piece, named 10"}},
      {"the second piece damaged costs its text, unnamed", {113, 0x80}, {false, false, "", without_meadow, {}, {}},
       {"text lost with no warning naming its story 10"}},
      {"the first piece damaged costs the later ones", {103, 0x80},
       {false, false, "", "cybernetictree|quietembrace|twicetold|twicetold|", {"story 10: 0 characters kept"}, {}},
       {"text outside the damaged piece or entry lost 10"}},
      {"a letter changed in the damaged piece", {103, 0x80},
       {false, false, "", "onceupxnatime|inthemeadow|cybernetictree|quietembrace|twicetold|twicetold|footnotetext|", {}, {}},
       {}},
      {"the footnote's damage costs its text, named", {405, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|cybernetictree|quietembrace|twicetold|twicetold|",
        {"story 10: footnote 14 left out"}, {}},
       {"text lost to damage of its anchored entry, named 10"}},
      {"the footnote's damage costs the story", {405, 0x80},
       {false, false, "", "cybernetictree|quietembrace|twicetold|twicetold|", {"story 10 left out: corrupt database"}, {}},
       {"text outside the damaged piece or entry lost 10"}},
      {"one of two stories of one text lost", {205, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|cybernetictree|quietembrace|twicetold|footnotetext|", {}, {}},
       {"text of an untouched story lost 50", "text lost with no warning naming its story 50"}},
      // The copy reported on the pasteboard is the one the output no longer shows.
      {"one of two stories of one text on the pasteboard", {205, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|cybernetictree|quietembrace|twicetold|footnotetext|", {},
        {"story u3c is on the pasteboard; excluded from body"}},
       {"text lost, as on the pasteboard or a hidden layer 60"}},
      {"damage to the story's path costs it, named", {503, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|quietembrace|twicetold|twicetold|footnotetext|",
        {"story 20 left out: corrupt database"}, {}},
       {"text lost to damage of its story's path, named 20"}},
      {"the frame's class entry now names another story, which is lost", {604, 40},
       {false, false, "", "onceuponatime|inthemeadow|cybernetictree|twicetold|twicetold|footnotetext|",
        {"object 40 (class 0x6201) is not a story; left out"}, {}},
       {"text lost to damage of its story's path, named 40"}},
      {"the root damaged, the run fails", {305, 0x80}, {true, false, "corrupt database", "", {}, {}},
       {"fails, though text outside the damage reads 10"}},
      {"the root damaged, the run is empty", {305, 0x80},
       {false, false, "", "|", {"story 10 left out", "story 20 left out", "story 40 left out", "story 50 left out",
                                 "story 60 left out"},
        {}},
       {"text of an untouched story lost 10", "text of an untouched story lost 20", "text of an untouched story lost 40",
        "text of an untouched story lost 50", "ok with none of its text 0"}},
      {"a frame on the pasteboard", {305, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|quietembrace|twicetold|twicetold|footnotetext|", {},
        {"story u14 is on the pasteboard; excluded from body"}},
       {"text lost, as on the pasteboard or a hidden layer 20"}},
      // What the writing warns of the document left (white text whose box is now off the page) is
      // no damage report.
      {"a frame on the pasteboard, white text warned of by the writing", {305, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|quietembrace|twicetold|twicetold|footnotetext|",
        {"1 paragraph(s) set in white or light text have no coloured label or box behind them"},
        {"story u14 is on the pasteboard; excluded from body"}, 0},
       {"text lost, as on the pasteboard or a hidden layer 20"}},
      {"a frame on a hidden layer after damage reported", {305, 0x80},
       {false, false, "", "onceuponatime|inthemeadow|quietembrace|twicetold|twicetold|footnotetext|",
        {"object 30 has damaged chunk headers; its chunks left out"}, {"story 20 is only on hidden layers; excluded from body"}},
       {"text of an untouched story lost 20", "text lost with no warning naming its story 20"}},
      {"the conversion throws", {205, 0x80}, {true, true, "vector::reserve", "", {}, {}}, {"throws 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kinds;
    for (const sweep::Finding& f : sweep::judge(survey, c.mutant, 0, c.outcome))
      kinds.push_back(f.kind + " " + std::to_string(f.story));
    EXPECT_EQ(kinds, c.kinds);
  }

  // A run may fail when all the text is damaged: here the one story's one piece; not when the
  // document holds no text.
  sweep::Survey single;
  single.file.assign(200, 0);
  single.parts = {part(Role::TextPiece, 11, {10}, 100)};
  single.parts[0].last = 20;
  single.stories = {story(10, {{"onceuponatime", 0, 13, 10}})};
  sweep::choose_checked(single, {"onceuponatime|", "onceuponatime|"});
  const sweep::Outcome failed{true, false, "corrupt database", "", {}, {}};
  EXPECT_EQ(sweep::judge(single, {103, 0x80}, 1, failed).at(0).kind, "fails, all its text damaged");
  single.stories[0].has_text = false;
  EXPECT_EQ(sweep::judge(single, {103, 0x80}, 1, failed).at(0).kind,
            "fails, though the document holds no text the damage touched");
}

// The output's text: paragraphs of the body and the header parts, letters and digits only.
TEST(DamageSweep, OutputTextIsTheLettersOfEachParagraph) {
  const std::vector<uint8_t> docx = qmtest::zip_of(
      {{"word/document.xml",
        "<w:document><w:body><w:p><w:r><w:t xml:space=\"preserve\">Once upon, </w:t></w:r><w:r><w:t>a &amp; "
        "time</w:t><w:t/></w:r></w:p><w:p><w:r><w:t>Über 2066</w:t></w:r></w:p></w:body></w:document>"},
       {"word/header1.xml", "<w:hdr><w:p><w:r><w:t>Page</w:t></w:r></w:p></w:hdr>"},
       {"word/styles.xml", "<w:styles><w:t>Normal</w:t></w:styles>"}});
  EXPECT_EQ(sweep::docx_text(docx), "Onceuponatime|Über2066||Page||");
}

// A fixed slice of the sweep over the book and the corpus files, about the same number of bytes
// of each kind of part, in flow mode and for every fourth mutant in page mode: it finds no breach
// of the rule but those of the known faults below; the conversions side by side give what one
// thread gives.
TEST(DamageSweep, SliceFindsNoLostText) {
  // Breaches the reader still makes, as "{finding} — {role} ({kind})": damage that still costs
  // more than it touched. Each line goes once the reader keeps what the damage did not touch.
  const std::set<std::string> known = {};

  auto is_known = [&](const std::string& key) {
    const std::string fails = "fails, though text outside the damage reads — ";
    if (key.starts_with(fails))
      for (const char* entry : {"(record header)", "(slot word)", "(segment entry)", "(class entry)"})
        if (key.ends_with(entry)) return true;
    return known.contains(key);
  };
  for (const auto& [file, per_kind] : {std::pair{kBook, uint64_t{12}}, std::pair{kTika, uint64_t{4}},
                                       std::pair{kSample, uint64_t{3}}, std::pair{kCalendar, uint64_t{2}},
                                       std::pair{kFlyer, uint64_t{1}}}) {
    SCOPED_TRACE(file);
    const sweep::Survey& survey = surveyed(file);
    const std::vector<sweep::Mutant> mutants = sweep::sample(survey, per_kind);
    const sweep::Report report = sweep::run(survey, mutants, {2, 4});
    // Every kind of bytes of the book's pages, frames, stories, pieces and entries is in the slice.
    if (file == kBook)
      for (sweep::Role role : {sweep::Role::Story, sweep::Role::TextStrand, sweep::Role::TextPiece, sweep::Role::FormattingPiece,
                               sweep::Role::Entry, sweep::Role::Frame, sweep::Role::Page})
        for (sweep::Kind kind : {sweep::Kind::Data, sweep::Kind::RecordHeader, sweep::Kind::SlotWord,
                                 sweep::Kind::SegmentEntry, sweep::Kind::ClassEntry}) {
          sweep::Part part;
          part.role = role;
          part.kind = kind;
          EXPECT_TRUE(report.mutants_by_part.contains(sweep::part_key(part))) << sweep::part_key(part);
        }
    std::map<std::string, sweep::Tally> unknown;
    for (const auto& [kind, tally] : report.violations)
      if (!is_known(kind)) unknown.emplace(kind, tally);
    sweep::Report shown = report;
    shown.violations = unknown;
    EXPECT_TRUE(unknown.empty()) << sweep::describe(survey, shown);
    const std::vector<sweep::Mutant> first(mutants.begin(), mutants.begin() + 12);
    const sweep::Report alone = sweep::run(survey, first, {1, 4});
    EXPECT_EQ(alone.verdicts, std::vector<std::string>(report.verdicts.begin(), report.verdicts.begin() + 12));
  }
}
