/*
 * Exercises the steps around one document conversion: finding the fonts folder beside the input,
 * turning a request into driver options, choosing the output path, writing the file and reporting
 * the result as JSON. Tests that touch files build them in a scratch folder and compare paths,
 * file contents and exact error text. The last two tests pass one shared ConversionRun through a
 * sequence of run_conversion calls. There the order of calls matters, because each output name
 * depends on the names that earlier calls have taken.
 */
#include <gtest/gtest.h>

#include "driver/run.h"
#include "test_files.h"

using namespace driver;
namespace fs = std::filesystem;

// Letter case, a missing space, an underscore and the wide space U+3000 are all tolerated, while a
// hyphen is not. The last case gives a plain file the right name, which must not count as a
// folder.
TEST(DocumentFontsFolder, NameMatching) {
  struct Case {
    const char* name;
    bool folder;
    bool found;
  } cases[] = {{"Document fonts", true, true}, {"Document Fonts", true, true}, {"DocumentFonts", true, true},
               {"document_fonts", true, true}, {"Document\u3000fonts", true, true}, {"Document-fonts", true, false},
               {"Document fonts", false, false}};
  for (const auto& c : cases) {
    // A fresh folder for each case, or a match left by an earlier case would be found again.
    qmtest::Scratch dir;
    if (c.folder)
      fs::create_directory(dir.path() / c.name);
    else
      dir.write(c.name, "not a folder");
    auto found = find_document_fonts_folder(dir.path());
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      // The result carries the spelling found on disk, not a normalised name.
      EXPECT_EQ(*found, dir.path() / c.name);
    }
  }
  // A parent folder that does not exist gives an empty result, not an exception.
  EXPECT_FALSE(find_document_fonts_folder("/definitely/not/here").has_value());
}

TEST(RunOptions, FixedValuesAndFontRoot) {
  qmtest::Scratch dir;
  fs::create_directory(dir.path() / "Document fonts");
  // The input file itself is not created: the options follow from the request and the folder
  // around the path.
  ConvertRequest req{dir.path() / "unit1.indd", std::nullopt, false};
  DriverOptions o = run_options(req);
  EXPECT_EQ(o.font_source.kind, FontSource::Kind::Root);
  EXPECT_EQ(o.font_source.root, dir.path() / "Document fonts");
  EXPECT_TRUE(o.system_fonts);
  EXPECT_EQ(o.image_dpi, 220.0);
  EXPECT_EQ(o.shape_dpi, 150.0);
  EXPECT_EQ(o.shape_pixel_budget, 50'000'000u);
  EXPECT_FALSE(o.include_unplaced);
  EXPECT_TRUE(o.grep_styles && o.convert_images && o.decode_math_fonts && o.write_equations);
  EXPECT_FALSE(o.page_mode);
  EXPECT_EQ(o.image_backend, 2);
  EXPECT_FALSE(o.font_map_file || o.font_aliases_file || o.sidecar);

  qmtest::Scratch bare;
  EXPECT_EQ(run_options({bare.path() / "x.idml", std::nullopt, true}).font_source.kind, FontSource::Kind::None);
  EXPECT_TRUE(run_options({bare.path() / "x.idml", std::nullopt, true}).page_mode);
}

// Just the last extension goes, so unit.2.idml keeps its ".2". A name that starts with its single
// dot has no extension in std::filesystem, and a dot in a folder's name is not one either; both
// cases gain .docx at the end.
TEST(DefaultOutputPath, ReplacesTheLastExtension) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {{"/Books/Unit 1/book.indd", "/Books/Unit 1/book.docx"},
               {"unit.2.idml", "unit.2.docx"},
               {"notes", "notes.docx"},
               {".hidden", ".hidden.docx"},
               {"dir.d/file", "dir.d/file.docx"}};
  for (const auto& c : cases) EXPECT_EQ(default_output_path(c.in), fs::path(c.out)) << c.in;
}

// The input is a real zip without designmap.xml, so the failure comes from parsing, after the file
// was read. broken.docx is the default output for broken.idml, so it is the file an early write
// would have destroyed.
TEST(RunConversion, FailureWritesNothingAndKeepsOldOutput) {
  qmtest::Scratch dir;
  auto input = dir.write("broken.idml", qmtest::zip_of({{"x.xml", "<x/>"}}));
  auto old = dir.write("broken.docx", "old contents");
  auto r = run_conversion({input, std::nullopt, false});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "parsing " + input.string() + ": designmap.xml is missing from the package");
  std::ifstream f(old);
  std::string kept((std::istreambuf_iterator<char>(f)), {});
  EXPECT_EQ(kept, "old contents");
}

// System calls end a path at its first NUL: the input name here would be cut to a.idml, which
// exists, and the output name to the scratch folder. Both must be refused instead. In the second
// call the input is no package either, yet the error is about writing, so the output path is
// checked before the input is parsed.
TEST(RunConversion, PathsWithNulAreRefused) {
  qmtest::Scratch dir;
  auto input = dir.write("a.idml", "x");
  std::string with_nul = input.string() + std::string(1, '\0') + "b";
  auto r = run_conversion({with_nul, std::nullopt, false});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "reading " + with_nul + ": file name contained an unexpected NUL byte");
  auto w = run_conversion({input, std::filesystem::path(dir.path().string() + std::string(1, '\0') + "x.docx"), false});
  ASSERT_FALSE(w.has_value());
  EXPECT_EQ(w.error().message.rfind("writing ", 0), 0u);
}

// Quotes in values are escaped, "<" stays as it is, and an empty notes list is still written as
// [].
TEST(ConvertResult, CompactJsonInKeyOrder) {
  ConvertResult r;
  r.output = "/t/a \"b\".docx";
  r.source = "IDML";
  r.blocks = 3;
  r.pages = 2;
  r.bytes = 100;
  r.diagnostics.push_back({"parse", "error", "IDML002", "x<y"});
  EXPECT_EQ(r.to_json(),
            "{\"output\":\"/t/a \\\"b\\\".docx\",\"source\":\"IDML\",\"blocks\":3,\"pages\":2,\"bytes\":100,\"notes\":[],"
            "\"diagnostics\":[{\"stage\":\"parse\",\"level\":\"error\",\"code\":\"IDML002\",\"message\":\"x<y\"}]}");
}

// One run's inputs, converted in order: what each writes, or its error. The inputs are one small
// package under several names, each with a text of its own, so every output shows who wrote it.
TEST(ConversionRun, LaterInputsNeverReplaceEarlierOutputs) {
  struct Step {
    const char* input;   // "broken:" + name: not a package
    const char* output;  // the file written; nullptr: refused
  };
  // The steps of a case share one run. An input first tries its own name with .docx, then its full
  // name plus .docx, and is refused when both are taken: a.idml three times gives a.docx,
  // a.idml.docx, then an error. A failed input takes no name.
  struct Case {
    const char* name;
    std::vector<Step> steps;
  } cases[] = {
      {"a document, its export and its template",
       {{"a.indd", "a.docx"}, {"a.idml", "a.idml.docx"}, {"a.indt", "a.indt.docx"}}},
      {"one input three times", {{"a.idml", "a.docx"}, {"a.idml", "a.idml.docx"}, {"a.idml", nullptr}}},
      {"a full name that is another's own name",
       {{"a.idml", "a.docx"}, {"a.indd", "a.indd.docx"}, {"a.indd.idml", "a.indd.idml.docx"}}},
      {"no extension: the full name is the own name", {{"notes", "notes.docx"}, {"notes", nullptr}}},
      {"an input that failed wrote nothing", {{"broken:a.idml", nullptr}, {"a.indd", "a.docx"}}},
      {"names that differ in case are other files", {{"A.idml", "A.docx"}, {"a.idml", "a.docx"}}},
      {"one folder by three paths",
       {{"real/a.idml", "real/a.docx"}, {"link/a.indd", "link/a.indd.docx"}, {"real/../real/a.indt", "real/../real/a.indt.docx"}}},
  };
  // The fixture is unpacked once; each step repacks it with a different text.
  std::vector<std::pair<std::string, std::string>> entries;
  {
    std::ifstream f(std::string(QM_SOURCE_DIR) + "/tests/fixtures/tables/tables.idml", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    auto zip = support::ZipReader::open(bytes);
    ASSERT_TRUE(zip.has_value());
    for (const auto& e : zip->entries()) {
      auto data = zip->read(e, 1u << 24);
      ASSERT_TRUE(data.has_value());
      entries.push_back({e.name, std::string(data->begin(), data->end())});
    }
  }
  // Works on a copy, so the entries stay unmarked for the next step. The 15 is the length of the
  // phrase replaced; each Stories/ entry must hold that phrase, since replace throws when find
  // returns npos.
  auto package_saying = [&](const std::string& text) {
    auto marked = entries;
    for (auto& [name, body] : marked)
      if (name.starts_with("Stories/")) body.replace(body.find("ABOVE the table"), 15, text);
    return qmtest::zip_of(marked);
  };
  // Returns the marker up to the next tag, such as "written by 2", or an empty string, which then
  // fails the comparison.
  auto text_of = [](const fs::path& docx) {
    std::ifstream f(docx, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)), {});
    std::string xml = qmtest::zip_entry_text(bytes, "word/document.xml");
    size_t at = xml.find("written by ");
    return at == std::string::npos ? std::string() : xml.substr(at, xml.find('<', at) - at);
  };
  for (const auto& c : cases) {
    qmtest::Scratch dir;
    fs::create_directory(dir.path() / "real");
    fs::create_directory_symlink("real", dir.path() / "link");
    // A file that was there before the run does not count as taken, so the first input may still
    // replace it.
    dir.write("a.docx", "from an earlier run");
    auto run = std::make_shared<ConversionRun>();
    std::vector<std::pair<fs::path, std::string>> written;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      std::string name = c.steps[i].input;
      bool broken = name.starts_with("broken:");
      if (broken) name = name.substr(7);
      std::string text = "written by " + std::to_string(i);
      // A repeated name overwrites the input with new text, so the outputs of the same path can be
      // told apart.
      fs::path input = broken ? dir.write(name, "not a package") : dir.write(name, package_saying(text));
      auto r = run_conversion({input, std::nullopt, false, run});
      if (!c.steps[i].output) {
        ASSERT_FALSE(r.has_value()) << c.name << ": " << name;
        // A broken input fails for a reason of its own; just the refusals must name the last path
        // tried.
        if (!broken) {
          EXPECT_EQ(r.error().message, "writing " + input.string() + ".docx: an earlier input of this run wrote this file")
              << c.name;
        }
        continue;
      }
      ASSERT_TRUE(r.has_value()) << c.name << ": " << name << ": " << r.error().message;
      EXPECT_EQ(r->output, (dir.path() / c.steps[i].output).string()) << c.name << ": " << name;
      // Compared after the last step, because a later input is what could overwrite an earlier
      // output.
      written.push_back({dir.path() / c.steps[i].output, text});
    }
    // Every output holds the text of the input that wrote it: none was replaced.
    for (const auto& [path, text] : written) EXPECT_EQ(text_of(path), text) << c.name << ": " << path;
  }
}

TEST(ConversionRun, WhatCountsAsTakenAndRunsOfTheirOwn) {
  qmtest::Scratch dir;
  std::ifstream f(std::string(QM_SOURCE_DIR) + "/tests/fixtures/tables/tables.idml", std::ios::binary);
  std::string package((std::istreambuf_iterator<char>(f)), {});
  fs::path a = dir.write("a.idml", package), b = dir.write("b.idml", package);
  // A second name of the file a.idml wrote (as a folder that ignores case gives it): b's own name
  // is taken too.
  auto run = std::make_shared<ConversionRun>();
  ASSERT_TRUE(run_conversion({a, std::nullopt, false, run}).has_value());
  // The two names now share one file, so comparing path text alone would miss that b.docx is
  // taken.
  fs::create_hard_link(dir.path() / "a.docx", dir.path() / "b.docx");
  auto second = run_conversion({b, std::nullopt, false, run});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_EQ(second->output, (dir.path() / "b.idml.docx").string());
  // An output named by the request is never taken from an earlier input either.
  auto named = run_conversion({b, dir.path() / "a.docx", false, run});
  // A requested output gets no fallback name, unlike b.idml above.
  ASSERT_FALSE(named.has_value());
  EXPECT_EQ(named.error().message,
            "writing " + (dir.path() / "a.docx").string() + ": an earlier input of this run wrote this file");
  // The names a run takes follow from its inputs alone: a name stays taken when its file is gone,
  // whichever way the path to it is spelt.
  fs::remove(dir.path() / "a.docx");
  // The folder must exist for "sub/.." to resolve on disk.
  fs::create_directory(dir.path() / "sub");
  auto respelt = run_conversion({dir.path() / "sub/../a.idml", std::nullopt, false, run});
  ASSERT_TRUE(respelt.has_value()) << respelt.error().message;
  EXPECT_EQ(respelt->output, (dir.path() / "sub/../a.idml.docx").string());

  // Without a run each conversion is a run of its own and replaces the file as before.
  for (int i = 0; i < 2; ++i) {
    // The file was removed above, so the first pass creates a.docx and the second replaces it.
    auto alone = run_conversion({a, std::nullopt, false});
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(alone->output, (dir.path() / "a.docx").string());
  }
}
