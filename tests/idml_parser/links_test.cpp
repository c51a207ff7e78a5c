// Links: the Links folder in each normalisation, the link's own path, a relocated project,
// embedded images; names that would leave the Links folder are never tried.
#include <gtest/gtest.h>

#include <fstream>

#include "idml/links.h"
#include "idml/package.h"
#include "idml_builder.h"
#include "support/unicode.h"

namespace {

namespace fs = std::filesystem;

TEST(Links, PercentDecoding) {
  struct Case {
    const char* in;
    std::string out;
  } cases[] = {{"%41", "A"}, {"a%4", "a%4"}, {"%zz", "%zz"}, {"%E2%82%AC", "\xE2\x82\xAC"}, {"%FF", "%FF"}, {"%2f", "/"}};
  for (const Case& c : cases) EXPECT_EQ(idml::percent_decode_uri(c.in), c.out) << c.in;
}

struct LinkCase : ::testing::Test {
  qmtest::Scratch dir;
  std::optional<fs::path> links;
  idml::LinkCache cache;
  std::vector<udm::ModelDiagnostic> diags;

  void SetUp() override { links = idml::links_folder_of(dir.path() / "new" / "proj" / "doc.idml"); }
  std::optional<std::string> resolve(const std::string& link) {
    udm::ImageRef image;
    image.link = link;
    idml::resolve_link(image, links, cache, diags);
    return image.resolved_path;
  }
};

TEST_F(LinkCase, LinksFolderInEachNormalisation) {
  const std::string composed = "caf\xC3\xA9 one.tif";  // é composed
  fs::path nfd = dir.write("new/proj/Links/" + support::to_nfd(composed), "x");
  fs::path plain = dir.write("new/proj/Links/photo one.tif", "x");
  EXPECT_EQ(resolve("file:///Volumes/Work/proj/Links/photo%20one.tif"), plain.native());
  EXPECT_EQ(resolve("file:///elsewhere/caf%C3%A9%20one.tif"), nfd.native());
  EXPECT_EQ(resolve("a.tif"), std::nullopt);  // one piece: no relocated-project search
  fs::create_directories(dir.path() / "new/proj/Links/folder.tif");
  EXPECT_EQ(resolve("file:///x/folder.tif"), std::nullopt);  // a folder is no file
  EXPECT_TRUE(diags.empty());
}

TEST_F(LinkCase, RelocatedProjectAndTheCache) {
  fs::path target = dir.write("new/proj/Images/a.tif", "x");
  const std::string link = "file:///old/proj/Images/a.tif";
  EXPECT_EQ(resolve(link), target.native());
  EXPECT_EQ(resolve(link), target.native());
  ASSERT_EQ(diags.size(), 1u);  // the second picture takes the cached result
  EXPECT_EQ(diags[0].code, "IDML020");
  EXPECT_EQ(diags[0].message, "link " + link + " not found; resolved to " + target.native() +
                                  " by re-attaching the path tail under the IDML folder (relocated project)");
}

// One cache serves every link of a document: what is learnt of a folder while looking for one
// link never hides the file of another, in the same folder, a sibling or a missing one.
TEST_F(LinkCase, ManyLinksOverSharedAndMissingFolders) {
  fs::path in_links = dir.write("new/proj/Links/b.tif", "x");
  fs::path images = dir.write("new/proj/Images/a.tif", "x");
  fs::path other = dir.write("new/proj/Other/c.tif", "x");
  fs::path abs = dir.write("abs/d.tif", "x");
  struct Case {
    std::string link;
    std::optional<std::string> found;
  } cases[] = {
      {"file:///old/proj/Images/missing.tif", std::nullopt},
      {"file:///old/proj/Images/a.tif", images.native()},
      {"file:///old/proj/Nowhere/a.tif", std::nullopt},
      {"file:///old/proj/Other/c.tif", other.native()},
      {"file:///old/x/b.tif", in_links.native()},
      {"file://" + (dir.path() / "abs/missing.tif").native(), std::nullopt},
      {"file://" + abs.native(), abs.native()},
      {"file://" + (dir.path() / "none/d.tif").native(), std::nullopt},
  };
  for (int round = 0; round < 2; ++round) {
    cache.clear();
    for (const Case& c : cases) EXPECT_EQ(resolve(c.link), c.found) << c.link << " round " << round;
  }
}

// Links looked up ahead on another thread resolve as they would on the spot, each relocated
// project reported once, when its picture is resolved; what the cache already holds (an embedded
// graphic's file) stays, and a link not looked up ahead is looked up then.
TEST_F(LinkCase, LookedUpAheadAsOnTheSpot) {
  dir.write("new/proj/Links/b.tif", "x");
  dir.write("new/proj/Images/a.tif", "x");
  const std::vector<std::string> all = {"file:///old/proj/Images/a.tif", "file:///old/x/b.tif",
                                        "file:///old/proj/Nowhere/a.tif", "file:///old2/proj/Images/a.tif"};
  std::vector<std::optional<std::string>> on_the_spot;
  for (const std::string& link : all) on_the_spot.push_back(resolve(link));
  const std::vector<udm::ModelDiagnostic> spot_diags = diags;
  ASSERT_EQ(spot_diags.size(), 2u);

  cache = {};
  diags.clear();
  cache.emplace("file:///old/x/b.tif", "seeded");
  idml::LinksLookedUpAhead ahead({all[0], all[1], all[2], all[0]}, links);
  ahead.hand_to(cache);
  EXPECT_EQ(cache.ahead.size(), 2u);  // the seeded link is not taken over
  std::vector<std::optional<std::string>> expected = on_the_spot;
  expected[1] = "seeded";
  for (int round = 0; round < 2; ++round)
    for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(resolve(all[i]), expected[i]) << all[i] << " round " << round;
  ASSERT_EQ(diags.size(), 2u);
  for (size_t i = 0; i < diags.size(); ++i) EXPECT_EQ(diags[i].message, spot_diags[i].message);
}

// Without a Links folder beside the document, links are still found by their own path and as a
// relocated project.
TEST_F(LinkCase, NoLinksFolder) {
  fs::path moved = dir.write("new/proj/Images/a.tif", "x");
  fs::path abs = dir.write("abs/d.tif", "x");
  EXPECT_EQ(resolve("file:///old/x/a.tif"), std::nullopt);
  EXPECT_EQ(resolve("file:///old/proj/Images/a.tif"), moved.native());
  EXPECT_EQ(resolve("file://" + abs.native()), abs.native());
}

TEST_F(LinkCase, NamesThatWouldLeaveTheLinksFolderAreNotTried) {
  dir.write("new/proj/secret.tif", "x");
  dir.write("new/proj/Links/ok.tif", "x");
  EXPECT_EQ(resolve("file:///x/..%2Fsecret.tif"), std::nullopt);  // decodes to a name with "/"
  EXPECT_EQ(resolve(".."), std::nullopt);
  EXPECT_EQ(resolve("relative/../secret.tif"), std::nullopt);  // no ".." tries, no working-folder paths
  EXPECT_EQ(resolve("file:x/Links/ok.tif"), (dir.path() / "new/proj/Links/ok.tif").native());
  // Without a Links folder only an absolute link path is tried.
  links.reset();
  fs::path abs = dir.write("abs.tif", "x");
  EXPECT_EQ(resolve("file://" + abs.native()), abs.native());
  EXPECT_EQ(resolve("file:x/Links/ok.tif2"), std::nullopt);
}

TEST(EmbeddedImages, WrittenToAPrivateFolderAndResolved) {
  const std::string png_b64 = "iVBORw0K\n   GgoAAAA=";  // 89 P N G ... broken over lines
  auto graphic = [](const std::string& self, const std::string& contents) {
    return "<Rectangle Self=\"r" + self + "\" ContentType=\"GraphicType\"><Image Self=\"" + self + "\"><Properties><Contents><![CDATA[" + contents +
           "]]></Contents></Properties></Image></Rectangle>";
  };
  qmtest::IdmlBuilder b;
  b.story("u1", "<ParagraphStyleRange><CharacterStyleRange><Content>a</Content>" + graphic("img1", png_b64) +
                    graphic("img2", "bad-base64") + graphic("img3", "  ") +
                    "<Rectangle Self=\"rl\" ContentType=\"GraphicType\"><Image Self=\"linked\"><Properties><Contents>iVBO</Contents></Properties>"
                    "<Link LinkResourceURI=\"file:///nowhere/x.png\"/></Image></Rectangle>"
                    "</CharacterStyleRange></ParagraphStyleRange>");
  std::shared_ptr<support::TempDir> folder;
  fs::path kept;
  {
    auto r = idml::parse_idml_parts(b.parts(), "/nowhere/x.idml", {});
    ASSERT_TRUE(r);
    ASSERT_TRUE(r->embedded_images);
    kept = r->embedded_images->path();
    EXPECT_EQ(fs::status(kept).permissions() & fs::perms::all, fs::perms::owner_all);
    std::vector<std::optional<std::string>> resolved;
    for (const auto& run : r->document.sections[0].body[0].paragraph()->runs)
      if (const auto* f = std::get_if<udm::content::Frame>(&run.content)) resolved.push_back(f->picture->resolved_path);
    ASSERT_EQ(resolved.size(), 4u);
    ASSERT_TRUE(resolved[0]);
    EXPECT_TRUE(resolved[0]->ends_with("-11.png")) << *resolved[0];
    EXPECT_EQ(fs::file_size(*resolved[0]), 11u);
    EXPECT_EQ(resolved[1], std::nullopt);
    EXPECT_EQ(resolved[2], std::nullopt);
    EXPECT_EQ(resolved[3], std::nullopt);  // linked, not embedded
  }
  EXPECT_FALSE(fs::exists(kept));  // removed with the reading's output
}

// Two parts embed a graphic with one Self: the first part in name order keeps the entry, whether
// its graphics were found ahead or are searched here.
TEST(EmbeddedImages, TheFirstPartInNameOrderWins) {
  auto part = [](const std::string& contents) {
    std::string xml = "<Story><Image Self=\"same\"><Properties><Contents>" + contents + "</Contents></Properties></Image></Story>";
    return std::vector<uint8_t>(xml.begin(), xml.end());
  };
  idml::PackageParts parts;
  parts["Stories/Story_a.xml"] = part("/9j/");      // FF D8: jpg
  parts["Stories/Story_b.xml"] = part("iVBORw0K");  // 89 P N G: png
  for (bool known_b : {false, true}) {
    idml::EmbeddedByPart known;
    if (known_b) known["Stories/Story_b.xml"] = {{"embedded:same", "iVBORw0K"}};
    idml::LinkCache cache;
    std::shared_ptr<support::TempDir> folder;
    idml::extract_embedded_images(parts, {}, cache, folder, known);
    ASSERT_TRUE(cache["embedded:same"]) << known_b;
    EXPECT_TRUE(cache["embedded:same"]->ends_with(".jpg")) << *cache["embedded:same"];
  }
}

TEST(EmbeddedImages, Base64AndTypes) {
  EXPECT_EQ(idml::decode_base64("QU\nJD"), (std::vector<uint8_t>{'A', 'B', 'C'}));
  EXPECT_EQ(idml::decode_base64("QQ==QUJD"), (std::vector<uint8_t>{'A'}));
  EXPECT_EQ(idml::decode_base64("QU_J"), std::nullopt);
  struct Case {
    std::vector<uint8_t> bytes;
    const char* type;
  } cases[] = {{{'%', '!'}, "eps"},         {{'%', 'P', 'D', 'F'}, "pdf"}, {{'8', 'B', 'P', 'S'}, "psd"},
               {{'I', 'I', '*', 0}, "tif"}, {{'M', 'M', 0, '*'}, "tif"}, {{0xC5, 0xD0, 0xD3, 0xC6}, "eps"},
               {{0xFF, 0xD8}, "jpg"},       {{0x89}, "bin"}};
  for (const Case& c : cases) EXPECT_EQ(idml::sniff_image_type(c.bytes), c.type);
}

}  // namespace
