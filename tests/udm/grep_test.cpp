#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "udm/grep.h"

using namespace udm;

namespace {

// ---- builders -------------------------------------------------------------------------------

TextRun text_run(std::string text, std::optional<std::string> char_style = std::nullopt) {
  TextRun r{content::Text{std::move(text)}, {}, std::move(char_style), std::nullopt, {}};
  return r;
}

TextRun run_of(RunContent c) { return TextRun{std::move(c), {}, std::nullopt, std::nullopt, {}}; }

PropertyValue::List grep_list(std::initializer_list<std::pair<std::string, std::string>> items) {
  PropertyValue::List list;
  for (const auto& [expr, cs] : items) {
    PropertyMap m;
    m.insert("GrepExpression", expr);
    m.insert("AppliedCharacterStyle", cs);
    list.emplace_back(std::move(m));
  }
  return list;
}

Style style(std::string id, PropertyMap resolved, PropertyValue::List grep_styles = {}) {
  Style s;
  s.id = id;
  s.name = id;
  s.resolved = std::move(resolved);
  s.grep_styles = SharedListPrefix(std::move(grep_styles));
  return s;
}

PropertyMap props(std::initializer_list<std::pair<std::string, PropertyValue>> entries) {
  PropertyMap m;
  for (const auto& [k, v] : entries) m.insert(k, v);
  return m;
}

// A document with paragraph style "P" carrying the given GREP styles, character styles
// Red (FillColor, PointSize), Bold (FontStyle, FillColor) and Note (FillColor), and one body
// paragraph of style "P" with the given runs.
Document doc_with(PropertyValue::List grep_styles, std::vector<TextRun> runs) {
  Document d = Document::make("idml");
  d.paragraph_styles.emplace("P", style("P", {}, std::move(grep_styles)));
  d.character_styles.emplace("CharacterStyle/Red",
                             style("CharacterStyle/Red", props({{"FillColor", "Color/Red"}, {"PointSize", 12.0}})));
  d.character_styles.emplace("CharacterStyle/Bold",
                             style("CharacterStyle/Bold", props({{"FontStyle", "Bold"}, {"FillColor", "Color/Blue"}})));
  d.character_styles.emplace("CharacterStyle/Note", style("CharacterStyle/Note", props({{"FillColor", "Color/Green"}})));
  Paragraph p;
  p.id = "s1:p1";
  p.style = "P";
  p.runs = std::move(runs);
  Section s;
  s.body.push_back(Block(p));
  d.sections.push_back(std::move(s));
  return d;
}

Paragraph& body_para(Document& d, size_t i = 0) { return *d.sections[0].body[i].paragraph(); }

std::vector<std::string> run_texts(const Paragraph& p) {
  std::vector<std::string> out;
  for (const TextRun& r : p.runs) out.push_back(grep_run_text(r.content));
  return out;
}

std::string attr(const TextRun& r, std::string_view key) {
  auto t = r.attrs.text(key);
  return t ? std::string(*t) : std::string("<none>");
}

}  // namespace

// ---- translation ----------------------------------------------------------------------------

TEST(GrepTranslate, Table) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"\\u\\l+", "\\p{Lu}\\p{Ll}+"},
      {"\\L\\U", "\\P{Ll}\\P{Lu}"},
      {"end\\r", "end$"},
      {"~b", "$"},
      {"[~=~_]", "[\u2013\u2014]"},
      {"[^]]", "[^\\]]"},
      {"[]a]", "[\\]a]"},
      {"[^^]", "[^\\^]"},  // a second ^ right after the negation is a member
      {"[a^]", "[a^]"},
      {"[[:alpha:]]", "[[:alpha:]]"},
      {"[[:digit:]x]", "[[:digit:]x]"},
      {"[[a]", "[\\[a]"},
      {"[a&&b]", "[a\\&\\&b]"},
      {"[a--b]", "[a\\--b]"},
      {"[a-z]", "[a-z]"},
      {"[a-", "[a-"},
      {"[a[", "[a\\["},
      {"a&b-c", "a&b-c"},
      {"[\\d~K]", "[\\d\\p{Han}]"},
      {"(?i)\\bte(?=x)\\w+\\1\\x{41}\\^\\n\\t", "(?i)\\bte(?=x)\\w+\\1\\x{41}\\^\\n\\t"},
      {"abc\\", "abc\\"},
      {"\\\\~~", "\\\\\u2011"},
      {"한~8글", "한\u2022글"},
      {"", ""},
  };
  for (const Case& c : cases) {
    auto r = translate_grep_expression(c.in);
    ASSERT_TRUE(r.has_value()) << c.in << ": " << r.error();
    EXPECT_EQ(*r, c.out) << c.in;
  }
}

TEST(GrepTranslate, EveryMetacharacter) {
  const std::pair<char, std::string> metas[] = {
      {'~', "\u2011"}, {'-', "\u00AD"}, {'s', "\u202F"}, {'S', "\u00A0"}, {'m', "\u2003"}, {'>', "\u2002"},
      {'<', "\u2009"}, {'|', "\u200A"}, {'/', "\u2007"}, {'.', "\u2008"}, {'f', "\u2001"}, {'3', "\u2004"},
      {'4', "\u2005"}, {'%', "\u2006"}, {'8', "\u2022"}, {'e', "\u2026"}, {'_', "\u2014"}, {'=', "\u2013"},
      {'{', "\u201C"}, {'}', "\u201D"}, {'[', "\u2018"}, {']', "\u2019"}, {'y', "\x08"},     {'i', "\x07"},
      {'h', "\x03"},   {'x', "\x19"},   {'j', "\u200B"}, {'n', "\u2028"}, {'b', "$"},        {'K', "\\p{Han}"},
      {'a', "\uFFFC"},
  };
  for (const auto& [c, want] : metas) {
    std::string expr = std::string("~") + c;
    EXPECT_EQ(translate_grep_expression(expr).value_or("<error>"), want) << expr;
    // Inside a class the same replacement is written and counts as a member.
    EXPECT_EQ(translate_grep_expression("[" + expr + "]").value_or("<error>"), "[" + want + "]") << expr;
  }
}

TEST(GrepTranslate, Failures) {
  const std::pair<std::string, std::string> cases[] = {
      {"a~", "dangling ~"},
      {"[a~", "dangling ~"},
      {"~q", "unknown InDesign metacharacter ~q"},
      {"~한", "unknown InDesign metacharacter ~한"},
      {"x\\K", "\\K (keep) is not supported"},
      {"[\\K]", "\\K (keep) is not supported"},
      {"~1~q", "unknown InDesign metacharacter ~1"},  // the first failure wins
  };
  for (const auto& [in, reason] : cases) {
    auto r = translate_grep_expression(in);
    ASSERT_FALSE(r.has_value()) << in;
    EXPECT_EQ(r.error(), reason) << in;
  }
}

TEST(GrepTranslate, QuotedForMessages) {
  EXPECT_EQ(quote_grep_expression("a\"b\\c"), "\"a\\\"b\\\\c\"");
  EXPECT_EQ(quote_grep_expression(std::string("\t\r\n\0x", 5)), "\"\\t\\r\\n\\0x\"");
  EXPECT_EQ(quote_grep_expression("\x07\u200B\u2028\u2029\u00AD"), "\"\\u{7}\\u{200b}\\u{2028}\\u{2029}\\u{ad}\"");
  EXPECT_EQ(quote_grep_expression("한 ~8 \u00A0"), "\"한 ~8 \u00A0\"");
}

// ---- the engine -----------------------------------------------------------------------------

TEST(GrepRegex, FindAllSemantics) {
  struct Case {
    std::string pattern, text;
    std::vector<std::pair<size_t, size_t>> want;
  };
  const Case cases[] = {
      {"a+", "aa-a", {{0, 2}, {3, 4}}},
      {"x*", "axb", {{0, 0}, {1, 2}, {2, 2}, {3, 3}}},
      {"a|ab", "ab", {{0, 1}}},                    // leftmost-first, not longest
      {"A", "a", {}},                              // case-sensitive by default
      {"(?i)A", "a", {{0, 1}}},
      {"b$", "ab\n", {}},                          // $ only at the very end
      {"^a", "aa", {{0, 1}}},                      // ^ only at the start
      {".", "\n\u2028", {{1, 4}}},                 // . skips only the line feed
      {"\\w+", "한글 ab", {{0, 6}, {7, 9}}},       // Unicode classes
      {"\\p{Han}", "漢a", {{0, 3}}},
      {"(?<=a)b", "abab", {{1, 2}, {3, 4}}},       // look-behind sees text before the start offset
  };
  for (const Case& c : cases) {
    auto re = GrepRegex::compile(c.pattern);
    ASSERT_TRUE(re.has_value()) << c.pattern << ": " << re.error();
    auto m = re->find_all(c.text);
    EXPECT_FALSE(m.stopped) << c.pattern;
    EXPECT_EQ(m.ranges, c.want) << c.pattern;
  }
}

TEST(GrepRegex, CompileErrorsAndLimits) {
  auto bad = GrepRegex::compile("abc\\");
  ASSERT_FALSE(bad.has_value());
  EXPECT_TRUE(bad.error().starts_with("Parsing error at position 4: ")) << bad.error();
  EXPECT_TRUE(GrepRegex::compile("[a").error().starts_with("Parsing error at position 2: "));
  EXPECT_FALSE(GrepRegex::compile("\\C").has_value());  // would split characters

  std::string nested(250, '(');
  nested += "a" + std::string(250, ')');
  EXPECT_TRUE(GrepRegex::compile(nested).has_value());
  std::string deeper = "(" + nested + ")";
  auto too_deep = GrepRegex::compile(deeper);
  ASSERT_FALSE(too_deep.has_value());
  EXPECT_TRUE(too_deep.error().starts_with("Parsing error at position ")) << too_deep.error();
}

TEST(GrepRegex, RunawayExpressionsStopQuickly) {
  // The first stops at the engine's step limit at its first start position; the second stays
  // under that limit at each start position and is stopped by the budget of the whole text.
  const std::pair<std::string, std::string> cases[] = {
      {"(a+)+\\d", std::string(40, 'a')},
      {"(a|aa){1,18}\\d", std::string(50'000, 'a')},
  };
  for (const auto& [pattern, text] : cases) {
    auto re = GrepRegex::compile(pattern);
    ASSERT_TRUE(re.has_value());
    auto t0 = std::chrono::steady_clock::now();
    auto m = re->find_all(text);
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_TRUE(m.stopped) << pattern;
    EXPECT_TRUE(m.ranges.empty());
    EXPECT_LT(secs, 5.0) << pattern;
  }
  // Matches before the engine gives up are kept.
  auto re = GrepRegex::compile("b|(a|aa){1,40}\\d");
  auto m = re->find_all("bb" + std::string(60, 'a'));
  EXPECT_TRUE(m.stopped);
  EXPECT_EQ(m.ranges, (std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 2}}));
  // Text the engine cannot take safely is not searched.
  EXPECT_TRUE(GrepRegex::compile("a")->find_all("a\xFF").stopped);
}

// ---- runs -----------------------------------------------------------------------------------

TEST(GrepRunText, EveryKind) {
  EXPECT_EQ(grep_run_text(content::Text{"ab"}), "ab");
  EXPECT_EQ(grep_run_text(content::Text{"a\xFF"}), "a\uFFFD");
  EXPECT_EQ(grep_run_text(content::Tab{}), "\t");
  EXPECT_EQ(grep_run_text(content::LineBreak{}), "\u2028");
  EXPECT_EQ(grep_run_text(content::Special{"Ace", 0x2013}), "\u2013");
  EXPECT_EQ(grep_run_text(content::Special{"Ace", 0xD800}), "\uFFFD");
  EXPECT_EQ(grep_run_text(content::Frame{}), "");
  EXPECT_EQ(grep_run_text(content::TextVariable{"v", "Ch 1", {}, {}, false}), "Ch 1");
  content::Math m;
  m.mathml = "<math><mi>x</mi></math>";
  EXPECT_EQ(grep_run_text(m), "");
}

TEST(SplitRunAt, Cases) {
  auto runs_fixture = [] {
    std::vector<TextRun> runs{text_run("ab한d"), run_of(content::Frame{}), run_of(content::TextVariable{"v", "xyz", {}, {}, false}),
                              text_run("ef")};
    runs[0].source = SourceSpan{"s1", 10, 4};
    runs[0].attrs.insert("PointSize", 9.0);
    return runs;
  };
  struct Case {
    size_t position;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {0, {"ab한d", "", "xyz", "ef"}},
      {2, {"ab", "한d", "", "xyz", "ef"}},
      {3, {"ab한", "d", "", "xyz", "ef"}},
      {4, {"ab한d", "", "xyz", "ef"}},   // at the frame: a boundary already
      {5, {"ab한d", "", "xyz", "ef"}},   // inside the text variable: cannot split
      {8, {"ab한d", "", "xyz", "e", "f"}},
      {9, {"ab한d", "", "xyz", "ef"}},   // the end
      {40, {"ab한d", "", "xyz", "ef"}},
  };
  for (const Case& c : cases) {
    auto runs = runs_fixture();
    split_run_at(runs, c.position);
    std::vector<std::string> got;
    for (const auto& r : runs) got.push_back(grep_run_text(r.content));
    EXPECT_EQ(got, c.want) << c.position;
  }
  auto runs = runs_fixture();
  split_run_at(runs, 3);
  ASSERT_TRUE(runs[0].source && runs[1].source);
  EXPECT_EQ(*runs[0].source, (SourceSpan{"s1", 10, 3}));
  EXPECT_EQ(*runs[1].source, (SourceSpan{"s1", 13, 1}));
  EXPECT_EQ(runs[1].attrs, runs[0].attrs);  // the tail copies everything
  // A span shorter than the text does not go below zero.
  runs = runs_fixture();
  runs[0].source->len = 1;
  split_run_at(runs, 2);
  EXPECT_EQ(runs[1].source->len, 0u);
}

// ---- the pass -------------------------------------------------------------------------------

TEST(GrepStyles, StylesOfSkipsOtherShapes) {
  PropertyValue::List list = grep_list({{"a", "CharacterStyle/Red"}, {"", ""}});
  list.push_back(PropertyValue("text"));
  list.push_back(props({{"GrepExpression", "x"}}));
  list.push_back(props({{"GrepExpression", 1.0}, {"AppliedCharacterStyle", "CharacterStyle/Red"}}));
  auto styles = grep_styles_of(list);
  EXPECT_EQ(styles, (std::vector<GrepStyle>{{"a", "CharacterStyle/Red"}, {"", ""}}));
}

TEST(GrepStyles, MatchInsideOneRunBecomesItsOwnRun) {
  Document d = doc_with(grep_list({{"bc", "CharacterStyle/Red"}}), {text_run("abcd")});
  body_para(d).runs[0].attrs.insert("Tracking", 50.0);
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  EXPECT_TRUE(notes.empty());
  const Paragraph& p = body_para(d);
  EXPECT_EQ(run_texts(p), (std::vector<std::string>{"a", "bc", "d"}));
  EXPECT_EQ(p.runs[1].char_style, "CharacterStyle/Red");
  EXPECT_EQ(attr(p.runs[1], "grep_char_style"), "CharacterStyle/Red");
  EXPECT_EQ(attr(p.runs[1], "grep_style"), "bc");
  EXPECT_FALSE(p.runs[1].attrs.contains("grep_filled"));
  for (size_t i : {0, 2}) {
    EXPECT_FALSE(p.runs[i].char_style.has_value());
    EXPECT_EQ(p.runs[i].attrs.size(), 1u);  // only its own Tracking
  }
}

TEST(GrepStyles, RunsThatCannotBeSplitOrHaveNoCharacters) {
  content::Frame frame;
  frame.id = "u1";
  // Text variable "v1" straddles the match end; the frame sits inside the match.
  Document d = doc_with(grep_list({{"b.*v", "CharacterStyle/Red"}}),
                        {text_run("ab"), run_of(frame), text_run("c"), run_of(content::TextVariable{"n", "v1", {}, {}, false})});
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  const Paragraph& p = body_para(d);
  EXPECT_EQ(run_texts(p), (std::vector<std::string>{"a", "b", "", "c", "v1"}));
  EXPECT_EQ(p.runs[1].char_style, "CharacterStyle/Red");
  EXPECT_FALSE(p.runs[2].char_style.has_value());  // the frame
  EXPECT_EQ(p.runs[3].char_style, "CharacterStyle/Red");
  EXPECT_FALSE(p.runs[4].char_style.has_value());  // the text variable
  // A frame contributes no character: an expression cannot see it.
  Document d2 = doc_with(grep_list({{"a\\x{FFFC}b", "CharacterStyle/Red"}, {"ab", "CharacterStyle/Bold"}}),
                         {text_run("a"), run_of(frame), text_run("b")});
  apply_document_grep_styles(d2, notes);
  EXPECT_EQ(body_para(d2).runs[0].char_style, "CharacterStyle/Bold");
  EXPECT_FALSE(body_para(d2).runs[1].char_style.has_value());
  EXPECT_EQ(body_para(d2).runs[2].char_style, "CharacterStyle/Bold");
}

TEST(GrepStyles, SecondStyleOverlappingTheFirst) {
  // Red marks "abcd", Bold then "bc": in the overlap Bold is the style and Red's PointSize,
  // which Bold lacks, survives as a filled attribute. Bold's FillColor wins over Red's.
  Document d = doc_with(grep_list({{"abcd", "CharacterStyle/Red"}, {"bc", "CharacterStyle/Bold"}}), {text_run("abcde")});
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  const Paragraph& p = body_para(d);
  ASSERT_EQ(run_texts(p), (std::vector<std::string>{"a", "bc", "d", "e"}));
  EXPECT_EQ(p.runs[0].char_style, "CharacterStyle/Red");
  EXPECT_EQ(p.runs[1].char_style, "CharacterStyle/Bold");
  EXPECT_EQ(attr(p.runs[1], "grep_char_style"), "CharacterStyle/Bold");
  EXPECT_EQ(attr(p.runs[1], "grep_filled"), "PointSize");
  EXPECT_EQ(p.runs[1].attrs.number("PointSize"), 12.0);
  EXPECT_FALSE(p.runs[1].attrs.contains("FillColor"));
  EXPECT_EQ(attr(p.runs[1], "grep_style"), "bc");
  EXPECT_EQ(attr(p.runs[2], "grep_style"), "abcd");
  EXPECT_TRUE(notes.empty());

  // A third style defining PointSize takes the filled attribute back out.
  Document d3 = doc_with(grep_list({{"abcd", "CharacterStyle/Red"}, {"bc", "CharacterStyle/Bold"}, {"c", "CharacterStyle/Red"}}),
                         {text_run("abcde")});
  apply_document_grep_styles(d3, notes);
  const TextRun& c = body_para(d3).runs[2];
  EXPECT_EQ(grep_run_text(c.content), "c");
  EXPECT_EQ(c.char_style, "CharacterStyle/Red");
  EXPECT_EQ(attr(c, "grep_filled"), "FontStyle");  // Bold's, which Red lacks
  EXPECT_FALSE(c.attrs.contains("PointSize"));
  EXPECT_EQ(attr(c, "FontStyle"), "Bold");
}

TEST(GrepStyles, ManyStylesEachOverItsOwnSpan) {
  // Six styles over one paragraph of three runs: each word is cut into a run of its own once,
  // and a later style marks over an earlier one only in its own span (the tab run included).
  Document d = doc_with(grep_list({{"w0", "CharacterStyle/Red"},
                                   {"w1", "CharacterStyle/Bold"},
                                   {"w2", "CharacterStyle/Red"},
                                   {"w3 \\tw4", "CharacterStyle/Note"},
                                   {"w4", "CharacterStyle/Bold"},
                                   {"w5", "CharacterStyle/Red"}}),
                        {text_run("w0 w1 w2 w3 "), run_of(content::Tab{}), text_run("w4 w5")});
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  const Paragraph& p = body_para(d);
  ASSERT_EQ(run_texts(p), (std::vector<std::string>{"w0", " ", "w1", " ", "w2", " ", "w3 ", "\t", "w4", " ", "w5"}));
  const std::vector<std::string> styles{"Red", "", "Bold", "", "Red", "", "Note", "Note", "Bold", "", "Red"};
  for (size_t i = 0; i < styles.size(); ++i)
    EXPECT_EQ(p.runs[i].char_style.value_or("CharacterStyle/"), "CharacterStyle/" + styles[i]) << i;
  EXPECT_EQ(attr(p.runs[7], "grep_style"), "w3 \\tw4");
  EXPECT_EQ(attr(p.runs[8], "grep_style"), "w4");
  EXPECT_FALSE(p.runs[8].attrs.contains("FillColor"));  // Note's gives way to Bold's own
  EXPECT_TRUE(notes.empty());
}

TEST(GrepStyles, RunWithItsOwnCharacterStyle) {
  TextRun own = text_run("ab", "CharacterStyle/Note");
  own.attrs.insert("PointSize", 9.0);  // set by the run itself: wins
  Document d = doc_with(grep_list({{"ab", "CharacterStyle/Red"}, {"ab", "CharacterStyle/Bold"}}), {own});
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  const TextRun& r = body_para(d).runs[0];
  EXPECT_EQ(r.char_style, "CharacterStyle/Note");
  EXPECT_FALSE(r.attrs.contains("grep_char_style"));
  EXPECT_FALSE(r.attrs.contains("FillColor"));  // Note defines it
  EXPECT_EQ(r.attrs.number("PointSize"), 9.0);
  EXPECT_EQ(attr(r, "FontStyle"), "Bold");
  EXPECT_EQ(attr(r, "grep_filled"), "FontStyle");
  EXPECT_EQ(attr(r, "grep_style"), "ab");

  // "[No character style]" counts as none.
  Document d2 = doc_with(grep_list({{"ab", "CharacterStyle/Red"}}), {text_run("ab", "CharacterStyle/$ID/[No character style]")});
  apply_document_grep_styles(d2, notes);
  EXPECT_EQ(body_para(d2).runs[0].char_style, "CharacterStyle/Red");
  EXPECT_TRUE(notes.empty());
}

TEST(GrepStyles, WideStyleOverARunWithItsOwnStyle) {
  // A GREP character style of many attributes over a run with a style of its own: the run gets
  // every attribute that its style and its own attributes lack, each listed once in the order
  // filled; a later GREP style replaces a filled one where it defines it. The style applied is
  // found among many.
  PropertyMap wide = props({{"FillColor", "Color/Wide"}, {"PointSize", 20.0}, {"Tracking", 5.0}});
  std::string want_filled;
  for (int i = 0; i < 2000; ++i) {
    char key[8];
    std::snprintf(key, sizeof key, "A%04d", i);
    wide.insert(key, double(i));
    want_filled += std::string(key) + kGrepFilledSeparator;
  }
  want_filled += "PointSize";
  TextRun own = text_run("ab", "CharacterStyle/Note");
  own.attrs.insert("Tracking", 9.0);
  Document d = doc_with(grep_list({{"ab", "CharacterStyle/Wide"}, {"ab", "CharacterStyle/Red"}}), {own});
  for (int i = 0; i < 2000; ++i) d.character_styles.emplace("CharacterStyle/c" + std::to_string(i), style("c", {}));
  d.character_styles.emplace("CharacterStyle/Wide", style("CharacterStyle/Wide", wide));
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  EXPECT_TRUE(notes.empty());
  const TextRun& r = body_para(d).runs[0];
  EXPECT_EQ(r.char_style, "CharacterStyle/Note");
  EXPECT_EQ(attr(r, "grep_filled"), want_filled);
  EXPECT_EQ(r.attrs.number("A1999"), 1999.0);
  EXPECT_EQ(r.attrs.number("PointSize"), 12.0);  // Red's, over Wide's filled one
  EXPECT_EQ(r.attrs.number("Tracking"), 9.0);    // the run's own
  EXPECT_FALSE(r.attrs.contains("FillColor"));   // Note defines it
  EXPECT_EQ(r.attrs.size(), 2000u + 4);          // and grep_filled, grep_style
}

TEST(GrepStyles, WhereThePassGoes) {
  Document d = doc_with(grep_list({{"x", "CharacterStyle/Red"}}), {text_run("x")});
  Paragraph cell_para = body_para(d);
  Paragraph other = body_para(d);
  other.style = "Q";  // no GREP styles
  // A table in the body, with a paragraph in a nested table.
  TableCell inner_cell;
  inner_cell.blocks.push_back(Block(cell_para));
  Table inner;
  inner.rows.push_back(TableRow{});
  inner.rows[0].cells.push_back(inner_cell);
  TableCell outer_cell;
  outer_cell.blocks.push_back(Block(inner));
  Table outer;
  outer.rows.push_back(TableRow{});
  outer.rows[0].cells.push_back(outer_cell);
  d.sections[0].body.push_back(Block(outer));
  d.sections[0].body.push_back(Block(other));
  d.sections[0].header.push_back(Block(cell_para));
  d.sections[0].footer.push_back(Block(cell_para));
  // A frame inside a run holds a paragraph of its own: never entered.
  body_para(d).runs.push_back(run_of(content::Frame{}));

  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  EXPECT_EQ(body_para(d).runs[0].char_style, "CharacterStyle/Red");
  const Table& t = *d.sections[0].body[1].table();
  const Table& nested = *t.rows[0].cells[0].blocks[0].table();
  EXPECT_EQ(nested.rows[0].cells[0].blocks[0].paragraph()->runs[0].char_style, "CharacterStyle/Red");
  EXPECT_FALSE(d.sections[0].body[2].paragraph()->runs[0].char_style.has_value());
  EXPECT_FALSE(d.sections[0].header[0].paragraph()->runs[0].char_style.has_value());
  EXPECT_FALSE(d.sections[0].footer[0].paragraph()->runs[0].char_style.has_value());
}

TEST(GrepStyles, NotesAndUnusableStyles) {
  // Two paragraph styles share a bad metacharacter, an undefined character style and a
  // translatable expression the engine refuses: each reported once, nothing marked by them.
  Document d = doc_with(grep_list({{"a~q", "CharacterStyle/Red"},
                                   {"b", "CharacterStyle/Missing"},
                                   {"a(", "CharacterStyle/Red"},
                                   {"x*", "CharacterStyle/Red"},
                                   {"\"\\K\"", "CharacterStyle/Red"}}),
                        {text_run("ab")});
  d.paragraph_styles.emplace("Q", d.paragraph_styles.at("P"));
  Paragraph second = body_para(d);
  second.style = "Q";
  d.sections[0].body.push_back(Block(second));
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_EQ(notes[0], (TransformNote{"GREP002", "GREP expression \"a~q\" skipped: unknown InDesign metacharacter ~q"}));
  EXPECT_EQ(notes[1], (TransformNote{"GREP003", "GREP style references undefined character style CharacterStyle/Missing"}));
  EXPECT_EQ(notes[2].code, "GREP001");
  EXPECT_TRUE(notes[2].message.starts_with("GREP expression \"a(\" skipped: Parsing error at position 2: ")) << notes[2].message;
  EXPECT_EQ(notes[3], (TransformNote{"GREP001", "GREP expression \"\\\"\\\\K\\\"\" skipped: \\K (keep) is not supported"}));
  for (size_t i : {0, 1}) {
    const Paragraph& p = *d.sections[0].body[i].paragraph();
    EXPECT_EQ(run_texts(p), (std::vector<std::string>{"ab"}));  // "x*" matched only empty text
    EXPECT_FALSE(p.runs[0].char_style.has_value());
    EXPECT_TRUE(p.runs[0].attrs.empty());
  }
}

TEST(GrepStyles, NothingUsableMeansNothingReported) {
  // A style without a usable GREP style: nothing changes, nothing is noted.
  const std::vector<PropertyValue::List> unusable = {{}, {PropertyValue(1.0), props({{"GrepExpression", "a"}})}};
  for (const PropertyValue::List& greps : unusable) {
    Document d = doc_with(greps, {text_run("ab")});
    Document before = d;
    std::vector<TransformNote> notes;
    apply_document_grep_styles(d, notes);
    EXPECT_TRUE(notes.empty());
    EXPECT_EQ(d, before);
  }
}

TEST(GrepStyles, RunawayExpressionOnALongParagraph) {
  // The runaway expression gives up on its own, with a note that says so; the next GREP style
  // still applies.
  std::string text(30'000, 'a');
  text += "z";
  Document d = doc_with(grep_list({{"(a|aa){1,18}\\d", "CharacterStyle/Bold"}, {"z", "CharacterStyle/Red"}}), {text_run(text)});
  std::vector<TransformNote> notes;
  auto t0 = std::chrono::steady_clock::now();
  apply_document_grep_styles(d, notes);
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_LT(secs, 5.0);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].code, "GREP004");
  EXPECT_TRUE(notes[0].message.starts_with(R"x(GREP expression "(a|aa){1,18}\\d" stopped: the search gave up)x"))
      << notes[0].message;
  const Paragraph& p = body_para(d);
  ASSERT_EQ(p.runs.size(), 2u);
  EXPECT_FALSE(p.runs[0].char_style.has_value());
  EXPECT_EQ(p.runs[1].char_style, "CharacterStyle/Red");
}

TEST(GrepStyles, ManyMatchesInOneParagraph) {
  // Every match becomes a run of its own.
  std::string text;
  for (int i = 0; i < 5'000; ++i) text += "1a";
  Document d = doc_with(grep_list({{"\\d", "CharacterStyle/Red"}}), {text_run(text)});
  std::vector<TransformNote> notes;
  apply_document_grep_styles(d, notes);
  const Paragraph& p = body_para(d);
  ASSERT_EQ(p.runs.size(), 10'000u);
  EXPECT_EQ(grep_run_text(p.runs[9'998].content), "1");
  EXPECT_EQ(p.runs[9'998].char_style, "CharacterStyle/Red");
  EXPECT_FALSE(p.runs[9'999].char_style.has_value());
}
