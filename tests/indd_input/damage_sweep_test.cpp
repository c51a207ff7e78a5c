// The damage sweep: the parts it finds in the corpus files, the rule it holds outcomes against,
// and a fixed slice of it over the two files, which must find no breach.
#include "damage_sweep.h"

#include <gtest/gtest.h>

#include "support/fs.h"
#include "test_files.h"

namespace {

const sweep::Survey& surveyed(const std::string& rel) {
  static std::map<std::string, sweep::Survey> done;
  if (auto it = done.find(rel); it != done.end()) return it->second;
  auto bytes = support::read_file(qmtest::corpus(rel));
  EXPECT_TRUE(bytes) << rel;
  auto survey = sweep::survey(rel, bytes ? std::move(*bytes) : std::vector<uint8_t>());
  EXPECT_TRUE(survey) << survey.error();
  return done.emplace(rel, survey ? std::move(*survey) : sweep::Survey{}).first->second;
}

const std::string kSample = "metanorma/sample-with-image/sample-with-image.indd", kTika = "indd/tika/testINDD.indd";

}  // namespace

// The bytes named in the reports of lost text lie in the parts the sweep finds, in the role the
// reports give them.
TEST(DamageSweep, PartsHoldTheBytesOfKnownDamage) {
  using sweep::Role;
  struct Case {
    const std::string& file;
    uint64_t offset;
    Role role;
    uint32_t uid;    // 0: any
    uint32_t story;  // a story that depends on the part
  };
  const std::vector<Case> cases = {
      {kSample, 857279, Role::FormattingPiece, 238, 225}, {kSample, 864584, Role::FormattingStrand, 255, 254},
      {kSample, 869517, Role::Frame, 0, 254},             {kSample, 58629, Role::StoryList, 1, 254},
      {kSample, 865549, Role::TextPiece, 0, 254},          {kSample, 856928, Role::TextStrand, 228, 225},
      {kTika, 829223, Role::FormattingPiece, 224, 214},
      {kSample, 849742, Role::Container, 212, 254},        {kSample, 850424, Role::Container, 214, 316},
      {kTika, 830861, Role::Frame, 0, 214},                {kTika, 829844, Role::Frame, 0, 214},
      {kTika, 835593, Role::Frame, 234, 214},              {kTika, 53838, Role::StoryList, 1, 214},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + std::to_string(c.offset));
    const sweep::Survey& survey = surveyed(c.file);
    const sweep::Part* part = sweep::part_at(survey, c.offset);
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(sweep::role_text(part->role), sweep::role_text(c.role));
    if (c.uid) {
      EXPECT_EQ(part->uid, c.uid);
    }
    EXPECT_TRUE(std::count(part->stories.begin(), part->stories.end(), c.story)) << part->uid;
  }
  // Every story of both files has text the output shows, in both modes.
  for (const std::string* file : {&kSample, &kTika}) {
    const sweep::Survey& survey = surveyed(*file);
    EXPECT_EQ(survey.stories.size(), file == &kSample ? 4u : 1u);
    for (const sweep::StoryText& story : survey.stories)
      for (int mode = 0; mode < 2; ++mode) EXPECT_FALSE(story.paragraphs[mode].empty()) << *file << " " << story.uid;
  }
}

// Outcomes held against the rule: a story whose text is not touched is kept whole, one whose text
// is touched may lose what the damage cost if a warning names it, a changed letter is no loss,
// a run fails only when no text reads, and the pasteboard and hidden-layer policy stands where
// nothing was reported.
TEST(DamageSweep, JudgeHoldsOutcomesAgainstTheRule) {
  using sweep::Part;
  using sweep::Role;
  sweep::Survey survey;
  survey.file.assign(400, 0);
  survey.parts = {Part{Role::TextPiece, 11, 0xca18, {10}, {{100, 0, 10}}, 10},
                  Part{Role::FormattingPiece, 12, 0x27f, {10}, {{200, 0, 10}}, 0},
                  Part{Role::StoryList, 1, 0, {10, 20}, {{300, 0, 10}}, 0}};
  survey.stories = {{10, {{{"onceuponatime", "inthemeadow"}, {"onceuponatime", "inthemeadow"}}}},
                    {20, {{{"cybernetictree"}, {}}}}};
  const std::string whole = "onceuponatime|inthemeadow|cybernetictree|";
  struct Case {
    const char* name;
    uint64_t offset;
    int mode;
    sweep::Outcome outcome;
    std::vector<std::string> kinds;  // kind and story of each finding
  };
  const std::vector<Case> cases = {
      {"formatting damage, all kept", 205, 0, {false, false, "", whole, {"story 10: its formatting is damaged"}, {}}, {}},
      {"formatting damage loses the story, named", 205, 0,
       {false, false, "", "cybernetictree|", {"story 10 left out: corrupt database"}, {}},
       {"story lost though its text reads whole 10"}},
      {"formatting damage shortens the story, unnamed", 205, 0,
       {false, false, "", "onceuponatime|cybernetictree|", {"story 100: text kept"}, {}},
       {"story shortened though its text reads whole 10", "story shortened with no warning naming it 10"}},
      {"a letter changed in the text", 103, 0, {false, false, "", "onceupxnatime|inthemeadow|cybernetictree|", {}, {}}, {}},
      {"a letter lost from the text", 103, 0, {false, false, "", "onceuponatim|inthemeadow|cybernetictree|", {}, {}}, {}},
      {"the text cut short, named", 103, 0,
       {false, false, "", "onceuponatime|cybernetictree|", {"story 10: 13 of its 24 characters kept"}, {}},
       {"story shortened by damage to its text, named 10"}},
      {"the text lost, unnamed", 103, 0, {false, false, "", "cybernetictree|", {"object 110 has damaged chunk headers"}, {}},
       {"story lost with no warning naming it 10"}},
      {"the other story lost to its text's damage", 103, 0,
       {false, false, "", "onceuponatime|inthemeadow|", {"object 20 (class 0x236) is not a story; left out"}, {}},
       {"story lost though its text reads whole 20"}},
      {"the story list damaged, the run fails", 305, 0, {true, false, "corrupt database", "", {}, {}},
       {"fails, though a story's text reads whole 10"}},
      {"the only text damaged, the run fails", 103, 1, {true, false, "corrupt database", "", {}, {}},
       {"fails, all its text damaged 0"}},
      {"a frame on the pasteboard", 305, 0,
       {false, false, "", "onceuponatime|inthemeadow|", {}, {"story u14 is on the pasteboard; excluded from body"}},
       {"story lost, as on the pasteboard or a hidden layer 20"}},
      {"a frame on a hidden layer after damage reported", 305, 0,
       {false, false, "", "onceuponatime|inthemeadow|", {"object 30 has damaged chunk headers; its chunks left out"},
        {"story 20 is only on hidden layers; excluded from body"}},
       {"story lost though its text reads whole 20", "story lost with no warning naming it 20"}},
      {"the conversion throws", 205, 0, {true, true, "vector::reserve", "", {}, {}}, {"throws 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> kinds;
    for (const sweep::Finding& f : sweep::judge(survey, {c.offset, 0x80}, c.mode, c.outcome))
      kinds.push_back(f.kind + " " + std::to_string(f.story));
    EXPECT_EQ(kinds, c.kinds);
  }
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

// A fixed slice of the sweep over both files, in flow mode and for every fourth mutant in page
// mode, finds no breach of the rule; the conversions side by side give what one thread gives.
TEST(DamageSweep, SliceFindsNoLostText) {
  for (const auto& [file, stride] : {std::pair{kTika, uint64_t{41}}, std::pair{kSample, uint64_t{149}}}) {
    SCOPED_TRACE(file);
    const sweep::Survey& survey = surveyed(file);
    const std::vector<sweep::Mutant> mutants = sweep::mutants(survey, stride);
    ASSERT_GT(mutants.size(), 60u);
    const sweep::Report report = sweep::run(survey, mutants, {2, 4});
    EXPECT_TRUE(report.violations.empty()) << sweep::describe(survey, report);
    const std::vector<sweep::Mutant> first(mutants.begin(), mutants.begin() + 12);
    const sweep::Report alone = sweep::run(survey, first, {1, 4});
    EXPECT_EQ(alone.verdicts, std::vector<std::string>(report.verdicts.begin(), report.verdicts.begin() + 12));
  }
}
