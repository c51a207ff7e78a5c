// The layout of real documents: page counts and sizes, threads, frame boxes after their
// transforms, reading order, master items and hidden layers, as the files hold them.
#include <gtest/gtest.h>

#include <functional>

#include "idml/layout.h"
#include "idml/package.h"
#include "idml/reader.h"
#include "support/fs.h"
#include "support/zip.h"
#include "test_files.h"

namespace {

using idml::layout::LayoutResult;

idml::PackageParts unpack(const char* file) {
  idml::PackageParts parts;
  auto bytes = support::read_file(qmtest::corpus(file));
  EXPECT_TRUE(bytes) << file;
  if (!bytes) return parts;
  auto zip = support::ZipReader::open(*bytes);
  EXPECT_TRUE(zip);
  for (const auto& e : zip->entries())
    if (!e.is_directory)
      if (auto data = zip->read(e, idml::kMaxEntryBytes)) parts[e.name] = std::move(*data);
  return parts;
}

void replace_in(idml::PackageParts& parts, const std::string& name, const std::string& from, const std::string& to) {
  std::string text(parts[name].begin(), parts[name].end());
  size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << from;
  text.replace(at, from.size(), to);
  parts[name] = std::vector<uint8_t>(text.begin(), text.end());
}

// The layout of a package, read as the main parse reads it.
LayoutResult layout_of(const idml::PackageParts& parts, std::vector<udm::ModelDiagnostic>* diags = nullptr) {
  LayoutResult kept;
  auto r = idml::parse_idml_parts(parts, "x.idml", {},
                                  [&](const idml::PackageParts& p, const idml::DesignMapRefs& refs, const udm::Document& doc,
                                      idml::ReadDiagnostics& d) {
                                    kept = idml::layout::read_spreads(p, refs, doc, d);
                                    return kept;
                                  });
  EXPECT_TRUE(r);
  if (diags && r) *diags = r->diagnostics;
  return kept;
}

struct PageFact {
  const char* file;
  size_t pages;
  double width, height;
};

TEST(CorpusLayout, PageCountsAndSizes) {
  const PageFact facts[] = {
      {"okapi/05-complex-ordering.idml", 1, 340.157480315, 340.157480315},
      {"okapi/02-island-spread-and-threaded-text-frames.idml", 7, 340.157480315, 340.157480315},
      {"okapi/large_sample_newspaper1.idml", 14, 810, 1224},  // pages without geometry of their own
      {"okapi/sample_book2.idml", 14, 595.275590551, 841.889763778},
      {"okapi/sample_cs5.idml", 6, 522, 702},
      {"okapi/1016.idml", 7, 612, 792},
      {"metanorma/sample-with-image/sample-with-image.idml", 2, 612, 792},
  };
  for (const PageFact& f : facts) {
    LayoutResult r = layout_of(unpack(f.file));
    ASSERT_EQ(r.pages.size(), f.pages) << f.file;
    for (const auto& p : r.pages) {
      EXPECT_NEAR(p.width(), f.width, 1e-6) << f.file << " page " << p.name;
      EXPECT_NEAR(p.height(), f.height, 1e-6) << f.file << " page " << p.name;
    }
  }
}

TEST(CorpusLayout, ThreadsAndFrameBoxes) {
  LayoutResult island = layout_of(unpack("okapi/02-island-spread-and-threaded-text-frames.idml"));
  const auto& thread = island.placements.at("ue4");
  EXPECT_EQ(thread.frame_chain, (std::vector<std::string>{"uf6", "u126", "u1de", "u1be"}));
  EXPECT_EQ(thread.chain_frames.size(), 4u);
  EXPECT_EQ(island.story_order.front(), "ue4");

  LayoutResult book = layout_of(unpack("okapi/sample_cs5.idml"));
  // The chapter flows through the pages' threaded copies of the master's primary text frames.
  const auto& chapter = book.placements.at("u3ad");
  EXPECT_EQ(chapter.frame_chain,
            (std::vector<std::string>{"u337", "u405", "u365", "u4ba", "u54e", "u574", "u598", "u75e", "u8fe", "u7fc", "u912",
                                      "u933", "u956", "u95d", "u96a"}));
  EXPECT_FALSE(book.override_stories.contains("u3ad"));
  // An unthreaded copy of a master frame outside the header and footer is the page's own frame.
  EXPECT_FALSE(book.override_stories.contains("u444"));
  EXPECT_EQ(book.placements.at("u444").page_index, 0u);

  LayoutResult order = layout_of(unpack("okapi/05-complex-ordering.idml"));
  auto near = [](const idml::layout::Box4& got, idml::layout::Box4 want) {
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << i;
  };
  near(order.frame_boxes.at("u211").bbox, {165.82677165355315, 89.7637795275394, 181.88976377951772, 32.12598425198817});
  near(order.frame_boxes.at("u138").bbox, {133.70078740156498, -79.84251968502954, 32.12598425198817, 135.11811023622045});
}

TEST(CorpusLayout, ReadingOrderOfComplexOrdering) {
  std::vector<udm::ModelDiagnostic> diags;
  LayoutResult r = layout_of(unpack("okapi/05-complex-ordering.idml"), &diags);
  // Row by row, then column by column; each frame's text on a path right after its frame.
  EXPECT_EQ(r.story_order, (std::vector<std::string>{"u126", "u186", "u13d", "u1b4", "u156", "u1e7", "u1ff", "u218"}));
  // Three frames (six stories) lie on the pasteboard.
  EXPECT_EQ(r.offpage_stories, (std::set<std::string, std::less<>>{"u10e", "u16f", "u19d", "u1d0", "udd", "uf4"}));
  EXPECT_EQ(r.text_on_path_count, 7u);
}

TEST(CorpusLayout, HiddenLayersAndMasters) {
  // 618-MBE3: the page applies master ua4 and overrides its only frame; master u1bb keeps its
  // four frames on the hidden layer u193.
  idml::PackageParts parts = unpack("okapi/618-MBE3.idml");
  LayoutResult plain = layout_of(parts);
  EXPECT_EQ(plain.main_master, "ua4");
  EXPECT_TRUE(plain.master_frame_placements.empty());  // u1ab is overridden on the page
  EXPECT_EQ(plain.footer_stories, (std::vector<std::string>{"u199"}));
  EXPECT_EQ(plain.master_stories.size(), 5u);

  // Applied to the page, u1bb places nothing: its frames lie on a hidden layer.
  replace_in(parts, "Spreads/Spread_u883.xml", "AppliedMaster=\"ua4\"", "AppliedMaster=\"u1bb\"");
  EXPECT_TRUE(layout_of(parts).master_frame_placements.empty());
  // With the layer shown, the frames of its right master page come onto the (right) page.
  replace_in(parts, "designmap.xml", "Self=\"u193\" Name=\"Ebene 2\" Visible=\"false\"", "Self=\"u193\" Name=\"Ebene 2\" Visible=\"true\"");
  LayoutResult shown = layout_of(parts);
  std::set<std::string> stories;
  for (const auto& f : shown.master_frame_placements) stories.insert(f.story);
  EXPECT_EQ(stories, (std::set<std::string>{"u1eb", "u217"}));
}

TEST(CorpusLayout, NonFacingPagesWithoutGeometryHoldTheirFrames) {
  // Older packages of documents without facing pages: each page is centred on its spread, and
  // every text frame on it lies within it.
  for (const char* file : {"okapi/sample_expenseform1.idml", "okapi/618-anchored-frame-without-path-points.idml"}) {
    LayoutResult r = layout_of(unpack(file));
    ASSERT_EQ(r.pages.size(), 1u) << file;
    const idml::layout::PageRecord& page = r.pages[0];
    EXPECT_DOUBLE_EQ(page.box[0], -page.width() / 2) << file;
    ASSERT_FALSE(r.frame_boxes.empty()) << file;
    for (const auto& [id, frame] : r.frame_boxes) {
      EXPECT_GE(frame.bbox[0], 0) << file << " " << id;
      EXPECT_GE(frame.bbox[1], 0) << file << " " << id;
      EXPECT_LE(frame.bbox[0] + frame.bbox[2], page.width()) << file << " " << id;
      EXPECT_LE(frame.bbox[1] + frame.bbox[3], page.height()) << file << " " << id;
    }
  }
}

TEST(CorpusLayout, EveryFileReadsWithPlacedStories) {
  // Every story of the body has a page; every placed item lies on one.
  const char* files[] = {"okapi/large_sample_newspaper1.idml", "okapi/1016.idml", "idmllib-go/example.idml",
                         "simpleidml/interview.idml", "korean/korean_textbook_chapter_science.idml",
                         "metanorma/sample-with-table-more/sample-with-table-more.idml", "okapi/TextPathTest01.idml"};
  for (const char* file : files) {
    LayoutResult r = layout_of(unpack(file));
    EXPECT_TRUE(r.spread_parsed) << file;
    EXPECT_FALSE(r.story_order.empty()) << file;
    for (const std::string& s : r.story_order) EXPECT_LT(r.placements.at(s).page_index, r.pages.size()) << file;
    for (const auto& item : r.placed_items) EXPECT_LT(item.page_index, r.pages.size()) << file;
    for (const auto& f : r.floating_objects) EXPECT_LT(*f.page, r.pages.size()) << file;
  }
}

}  // namespace
