#include <gtest/gtest.h>

#include "driver/run.h"
#include "test_files.h"

using namespace driver;
namespace fs = std::filesystem;

TEST(DocumentFontsFolder, NameMatching) {
  struct Case {
    const char* name;
    bool folder;
    bool found;
  } cases[] = {{"Document fonts", true, true}, {"Document Fonts", true, true}, {"DocumentFonts", true, true},
               {"document_fonts", true, true}, {"Document\u3000fonts", true, true}, {"Document-fonts", true, false},
               {"Document fonts", false, false}};
  for (const auto& c : cases) {
    qmtest::Scratch dir;
    if (c.folder)
      fs::create_directory(dir.path() / c.name);
    else
      dir.write(c.name, "not a folder");
    auto found = find_document_fonts_folder(dir.path());
    EXPECT_EQ(found.has_value(), c.found) << c.name;
    if (found) {
      EXPECT_EQ(*found, dir.path() / c.name);
    }
  }
  EXPECT_FALSE(find_document_fonts_folder("/definitely/not/here").has_value());
}

TEST(RunOptions, FixedValuesAndFontRoot) {
  qmtest::Scratch dir;
  fs::create_directory(dir.path() / "Document fonts");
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
