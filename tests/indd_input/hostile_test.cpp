// Hostile inputs, one per family of fault found by sweeping the conversion with generated
// packages: each conversion runs in a child process with a memory and a time limit and must end
// in a clean error or in a document whose diagnostics say what was left out.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "../idml_parser/idml_builder.h"
#include "images/decode.h"
#include "driver/driver.h"
#include "support/fs.h"
#include "support/zip.h"
#include "test_files.h"
#include "words.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

// The limits of the sweep: a conversion within them has bounded its work. The address-space
// limit leaves room for the program's own mappings beside 1 GiB of data.
constexpr rlim_t kAddressSpace = 1536ull << 20;
constexpr unsigned kSeconds = kSanitized ? 90 : 30;

struct Outcome {
  bool ended = false;  // exited by itself within the limits
  bool ok = false;     // converted
  std::string text;    // the error, or the diagnostics (code and message, one a line)
  std::string check;   // what the case's own look at the output found ("" when fine)
};

using OutputCheck = std::function<std::string(const driver::ConversionOutput&)>;

// Converts in a child process bounded in memory and time; the child reports through a pipe.
Outcome convert_limited(const std::filesystem::path& input, const OutputCheck& check = {}, bool page_mode = false) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    if (!kSanitized) {
      rlimit as{kAddressSpace, kAddressSpace};
      ::setrlimit(RLIMIT_AS, &as);
    }
    ::alarm(kSeconds);
    driver::DriverOptions options;
    options.system_fonts = false;
    options.page_mode = page_mode;
    auto r = driver::convert_document(input, options);
    std::string report;
    if (r) {
      report = "ok\n";
      for (const auto& d : r->parse_diagnostics) report += d.code + " " + d.message + "\n";
      for (const auto& d : r->docx_diagnostics) report += d.code + " " + d.message + "\n";
      report += "\x1e" + (check ? check(*r) : std::string());
    } else {
      report = "error\n" + r.error().display() + "\n\x1e";
    }
    for (size_t done = 0; done < report.size();) {
      ssize_t n = ::write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string got;
  char buf[65536];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  Outcome out;
  out.ended = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  size_t mark = got.find('\x1e');
  if (mark == std::string::npos) {
    out.ended = false;
    out.text = got;
    return out;
  }
  out.ok = got.starts_with("ok\n");
  out.text = got.substr(out.ok ? 3 : 6, mark - (out.ok ? 3 : 6));
  out.check = got.substr(mark + 1);
  return out;
}

using qmtest::IdmlBuilder;
using qmtest::RawZipEntry;

std::string paragraphs(const std::string& text) {
  return "<ParagraphStyleRange><CharacterStyleRange><Content>" + text + "</Content></CharacterStyleRange></ParagraphStyleRange>";
}

std::string anchored_frame(const std::string& self, const std::string& story) {
  return "<ParagraphStyleRange><CharacterStyleRange><TextFrame Self=\"" + self + "\" ParentStory=\"" + story +
         "\"/></CharacterStyleRange></ParagraphStyleRange>";
}

// `depth` tables, each in the only cell of the one around it, the innermost holding `inner`.
std::string nested_tables(int depth, const std::string& inner) {
  std::string open, close;
  for (int i = 0; i < depth; ++i) {
    open += "<ParagraphStyleRange><CharacterStyleRange><Table><Column Name=\"0\" SingleColumnWidth=\"100\"/>"
            "<Cell Name=\"0:0\">";
    close = "</Cell></Table></CharacterStyleRange></ParagraphStyleRange>" + close;
  }
  return open + inner + close;
}

std::string table_of_cells(const std::vector<std::pair<int, int>>& cells) {
  std::string t = "<ParagraphStyleRange><CharacterStyleRange><Table>";
  for (auto [c, r] : cells) t += "<Cell Name=\"" + std::to_string(c) + ":" + std::to_string(r) + "\"/>";
  return t + "</Table></CharacterStyleRange></ParagraphStyleRange>";
}

// A spread with one page of the given bounds and the frames' XML.
std::string spread_part(const std::string& page_bounds, const std::string& frames) {
  return "<idPkg:Spread xmlns:idPkg=\"p\"><Spread Self=\"sp\"><Page Self=\"pg\" Name=\"1\" GeometricBounds=\"" +
         page_bounds + "\" ItemTransform=\"1 0 0 1 0 0\"/>" + frames + "</Spread></idPkg:Spread>";
}
const std::string kFramePath =
    "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>"
    "<PathPointType Anchor=\"10 10\"/><PathPointType Anchor=\"10 100\"/><PathPointType Anchor=\"100 100\"/>"
    "<PathPointType Anchor=\"100 10\"/></PathPointArray></GeometryPathType></PathGeometry></Properties>";
std::string frame_xml(const std::string& self, const std::string& story, const std::string& prev, const std::string& next,
                      const std::string& transform = "1 0 0 1 0 0", const std::string& path = kFramePath) {
  return "<TextFrame Self=\"" + self + "\" ParentStory=\"" + story + "\" PreviousTextFrame=\"" + prev +
         "\" NextTextFrame=\"" + next + "\" ItemTransform=\"" + transform + "\">" + path + "</TextFrame>";
}
IdmlBuilder with_spread(IdmlBuilder b, const std::string& spread) {
  b.designmap_extra += "<idPkg:Spread src=\"Spreads/Spread_sp.xml\"/>";
  b.extra_parts["Spreads/Spread_sp.xml"] = spread;
  return b;
}

std::vector<RawZipEntry> entries_of(const IdmlBuilder& b) {
  std::vector<RawZipEntry> out;
  for (const auto& [name, bytes] : b.parts()) out.push_back({name, std::string(bytes.begin(), bytes.end()), 8});
  return out;
}

// Entries whose local headers follow each other while each one's data runs to the end of the
// last: every name inflates the same bytes.
std::vector<uint8_t> overlapping_package() {
  const std::string data = qmtest::raw_deflate(std::string(1 << 20, 'a'));
  std::vector<std::string> names;
  for (int i = 0; i < 8; ++i) names.push_back("Stories/Story_o" + std::to_string(i) + ".xml");
  std::string body, central;
  std::vector<uint32_t> offsets;
  uint32_t headers = 0;
  for (const std::string& n : names) headers += 30 + static_cast<uint32_t>(n.size());
  for (const std::string& n : names) {
    offsets.push_back(static_cast<uint32_t>(body.size()));
    const uint32_t csize = headers - static_cast<uint32_t>(body.size()) - 30 - static_cast<uint32_t>(n.size()) +
                           static_cast<uint32_t>(data.size());
    std::string local;
    qmtest::put32(local, 0x04034b50);
    for (uint16_t v : {uint16_t{20}, uint16_t{0}, uint16_t{8}, uint16_t{0}, uint16_t{0x21}}) qmtest::put16(local, v);
    for (uint32_t v : {0u, csize, 1u << 30}) qmtest::put32(local, v);
    qmtest::put16(local, static_cast<uint16_t>(n.size()));
    qmtest::put16(local, 0);
    body += local + n;
  }
  body += data;
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& n = names[i];
    const uint32_t csize = static_cast<uint32_t>(body.size()) - offsets[i] - 30 - static_cast<uint32_t>(n.size());
    qmtest::put32(central, 0x02014b50);
    for (uint16_t v : {uint16_t{20}, uint16_t{20}, uint16_t{0}, uint16_t{8}, uint16_t{0}, uint16_t{0x21}})
      qmtest::put16(central, v);
    for (uint32_t v : {0u, csize, 1u << 30}) qmtest::put32(central, v);
    qmtest::put16(central, static_cast<uint16_t>(n.size()));
    for (int k = 0; k < 4; ++k) qmtest::put16(central, 0);
    qmtest::put32(central, 0);
    qmtest::put32(central, offsets[i]);
    central += n;
  }
  std::string out = body + central;
  qmtest::put32(out, 0x06054b50);
  for (uint16_t v : {uint16_t{0}, uint16_t{0}, static_cast<uint16_t>(names.size()), static_cast<uint16_t>(names.size())})
    qmtest::put16(out, v);
  qmtest::put32(out, static_cast<uint32_t>(central.size()));
  qmtest::put32(out, static_cast<uint32_t>(body.size()));
  qmtest::put16(out, 0);
  return std::vector<uint8_t>(out.begin(), out.end());
}

// A rectangle's path geometry from (x0, y0) to (x1, y1).
std::string rect_geometry(double x0, double y0, double x1, double y1) {
  auto pt = [](double x, double y) {
    const std::string a = std::to_string(x) + " " + std::to_string(y);
    return "<PathPointType Anchor=\"" + a + "\" LeftDirection=\"" + a + "\" RightDirection=\"" + a + "\"/>";
  };
  return "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>" + pt(x0, y0) + pt(x0, y1) + pt(x1, y1) +
         pt(x1, y0) + "</PathPointArray></GeometryPathType></PathGeometry></Properties>";
}

void write_links_png(const std::filesystem::path& dir) {
  std::filesystem::create_directories(dir / "Links");
  std::vector<uint8_t> rgba(20 * 10 * 4, 200);
  ASSERT_TRUE(support::write_file_atomic(dir / "Links" / "p.png", *images::encode_png_rgba(rgba, 20, 10)));
}

// One page of items whose effects, strokes and transforms hold each value in turn: shapes with
// drop shadows, feathers, inner shadows and glows; a group with a drop shadow; a linked picture
// with an inner shadow, a drop shadow and a gradient feather; text frames with shadows, insets
// and column gutters.
std::vector<uint8_t> hostile_numbers_package() {
  IdmlBuilder b;
  b.graphic_xml = "<Color Self=\"Color/Black\" Model=\"Process\" Space=\"CMYK\" ColorValue=\"0 0 0 100\" Name=\"Black\"/>";
  std::string items;
  int k = 0;
  for (const std::string v : {"inf", "nan", "1e300", "-1e300", "-0"}) {
    const std::string n = std::to_string(k++), y = std::to_string(20 + 100 * k);
    const std::string geom = rect_geometry(10, 20 + 100 * k, 90, 60 + 100 * k);
    const std::string paint = " FillColor=\"Color/Black\" StrokeColor=\"Color/Black\"";
    items += "<Rectangle Self=\"r" + n + "\"" + paint + " StrokeWeight=\"" + v + "\">" + geom +
             "<TransparencySetting><DropShadowSetting Mode=\"Drop\" Size=\"" + v + "\" XOffset=\"" + v +
             "\"/></TransparencySetting></Rectangle>";
    items += "<Oval Self=\"o" + n + "\"" + paint + " ItemTransform=\"" + v + " 0 0 1 0 0\">" + geom +
             "<TransparencySetting><FeatherSetting Mode=\"Standard\" Width=\"" + v + "\" ChokeAmount=\"" + v +
             "\"/><InnerShadowSetting Applied=\"true\" Size=\"" + v + "\" Distance=\"" + v + "\"/></TransparencySetting></Oval>";
    items += "<Polygon Self=\"g" + n + "\"" + paint + " ItemTransform=\"1 0 0 1 " + v + " 0\">" + geom +
             "<TransparencySetting><GradientFeatherSetting Applied=\"true\" Length=\"" + v + "\" GradientStart=\"" + v +
             " 0\" Angle=\"" + v + "\"/><DirectionalFeatherSetting Applied=\"true\" LeftWidth=\"" + v +
             "\"/><InnerGlowSetting Applied=\"true\" Size=\"" + v + "\"/></TransparencySetting></Polygon>";
    items += "<Group Self=\"G" + n + "\"><TransparencySetting><DropShadowSetting Mode=\"Drop\" Size=\"" + v +
             "\" YOffset=\"" + v + "\"/></TransparencySetting><Rectangle Self=\"m" + n + "\"" + paint + ">" +
             rect_geometry(100, 20 + 100 * k, 150, 60 + 100 * k) + "</Rectangle><Rectangle Self=\"d" + n + "\"" + paint +
             " StrokeWeight=\"" + v + "\" StrokeType=\"StrokeStyle/$ID/Dashed\">" + rect_geometry(160, 20 + 100 * k, 200, 60 + 100 * k) +
             "</Rectangle></Group>";
    items += "<Rectangle Self=\"p" + n + "\" ContentType=\"GraphicType\">" + rect_geometry(210, 20 + 100 * k, 290, 60 + 100 * k) +
             "<TransparencySetting><InnerShadowSetting Applied=\"true\" Size=\"" + v + "\"/><DropShadowSetting Mode=\"Drop\" Size=\"" +
             v + "\" XOffset=\"" + v + "\"/><GradientFeatherSetting Applied=\"true\" Length=\"" + v +
             "\"/></TransparencySetting><Image Self=\"i" + n + "\" ItemTransform=\"4 0 0 4 210 " + y +
             "\"><Properties><GraphicBounds Left=\"0\" Top=\"0\" Right=\"20\" Bottom=\"10\"/></Properties><Link Self=\"l" + n +
             "\" LinkResourceURI=\"file:///Volumes/Work/Links/p.png\"/></Image></Rectangle>";
    items += "<TextFrame Self=\"t" + n + "\" ParentStory=\"s" + n + "\" PreviousTextFrame=\"n\" NextTextFrame=\"n\"" + paint + ">" +
             rect_geometry(300, 20 + 100 * k, 500, 90 + 100 * k) + "<TextFramePreference InsetSpacing=\"" + v + " " + v + " " + v +
             " " + v + "\" TextColumnCount=\"2\" TextColumnGutter=\"" + v + "\"/><TransparencySetting><DropShadowSetting Mode=\"Drop\" Size=\"" +
             v + "\"/></TransparencySetting></TextFrame>";
    b.story("s" + n, paragraphs("hostile " + n));
  }
  return with_spread(b, spread_part("0 0 800 600", items)).zip();
}

// Pairs of side-by-side text frames whose insets hold each value in turn: flow mode writes each
// pair as a table whose cell margins are the frames' insets.
std::vector<uint8_t> hostile_insets_package() {
  IdmlBuilder b;
  std::string items;
  int k = 0;
  for (const std::string v : {"inf", "nan", "1e300", "-1e300", "1e15", "-5", "4294967296"}) {
    const double y = 20 + 80 * k++;
    const std::string inset = "<ListItem type=\"unit\">" + v + "</ListItem>";
    for (int side = 0; side < 2; ++side) {
      const std::string id = std::to_string(k) + "_" + std::to_string(side);
      items += "<TextFrame Self=\"t" + id + "\" ParentStory=\"s" + id + "\" PreviousTextFrame=\"n\" NextTextFrame=\"n\">" +
               rect_geometry(10 + 200 * side, y, 190 + 200 * side, y + 60) +
               "<TextFramePreference><Properties><InsetSpacing type=\"list\">" + inset + inset + inset + inset +
               "</InsetSpacing></Properties></TextFramePreference></TextFrame>";
      b.story("s" + id, paragraphs("inset " + id));
    }
  }
  return with_spread(b, spread_part("0 0 800 600", items)).zip();
}

// The parts of a corpus package as (name, text), in their order; none when it cannot be read.
std::vector<std::pair<std::string, std::string>> corpus_parts(const std::string& file) {
  const auto source = support::read_file(std::filesystem::path(QM_SHARED_DIR) / "corpus" / file);
  if (!source) return {};
  auto zip = support::ZipReader::open(*source);
  if (!zip) return {};
  std::vector<std::pair<std::string, std::string>> parts;
  for (const auto& e : zip->entries()) {
    auto bytes = zip->read(e, 1ull << 30);
    if (!bytes) return {};
    parts.emplace_back(e.name, std::string(bytes->begin(), bytes->end()));
  }
  return parts;
}

// The corpus's textbook chapter with the first path point direction of each spread (or all of
// them) moved to `value`.
std::vector<uint8_t> cs5_with_direction(const std::string& value, bool all = false) {
  auto parts = corpus_parts("okapi/sample_cs5.idml");
  if (parts.empty()) return {};
  for (auto& [name, text] : parts)
    if (name.starts_with("Spreads/"))
      for (size_t at = text.find("LeftDirection=\""); at != std::string::npos; at = text.find("LeftDirection=\"", at + 1)) {
        const size_t from = at + 15, space = text.find(' ', from);
        text.replace(from, space - from, value);
        if (!all) break;
      }
  return qmtest::zip_of(parts);
}

// A corpus package with each XML part (name, text) passed through `edit`.
std::vector<uint8_t> corpus_edited(const std::string& file, const std::function<void(const std::string&, std::string&)>& edit) {
  auto parts = corpus_parts(file);
  if (parts.empty()) return {};
  for (auto& [name, text] : parts)
    if (name.ends_with(".xml")) edit(name, text);
  return qmtest::zip_of(parts);
}

// The value of every one of `attributes` in the text set to `value`, or (none) the attributes
// taken out.
void set_attributes(std::string& text, const std::vector<std::string>& attributes, const std::optional<std::string>& value) {
  for (const std::string& a : attributes) {
    const std::string open = " " + a + "=\"";
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, value ? at + 1 : at)) {
      const size_t from = at + open.size(), end = text.find('"', from);
      if (value) text.replace(from, end - from, *value);
      else text.erase(at, end + 1 - at);
    }
  }
}

// A corpus package with the value of every one of `attributes` set to `value`, in every part.
std::vector<uint8_t> corpus_with_numbers(const std::string& file, const std::vector<std::string>& attributes,
                                         const std::string& value) {
  return corpus_edited(file, [&](const std::string&, std::string& text) { set_attributes(text, attributes, value); });
}

// A corpus package without any of `attributes`, in every part.
std::vector<uint8_t> corpus_without(const std::string& file, const std::vector<std::string>& attributes) {
  return corpus_edited(file, [&](const std::string&, std::string& text) { set_attributes(text, attributes, std::nullopt); });
}

// The corpus's Korean science chapter with every character range outlined in black at `weight`
// and the first text frame of its last spread set in 20 columns.
std::vector<uint8_t> chapter_with_outlines_and_columns(const std::string& weight) {
  return corpus_edited("korean/korean_textbook_chapter_science.idml", [&](const std::string& name, std::string& text) {
    if (name.starts_with("Stories/")) {
      const std::string open = "<CharacterStyleRange ";
      const std::string stroke = open + "StrokeColor=\"Color/Black\" StrokeWeight=\"" + weight + "\" ";
      for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + stroke.size()))
        text.replace(at, open.size(), stroke);
    } else if (name == "Spreads/Spread_ub9.xml") {
      if (size_t at = text.find("<TextFramePreference "); at != std::string::npos)
        text.insert(at + 21, "TextColumnCount=\"20\" ");
    }
  });
}

std::string grep_styles(const std::vector<std::string>& expressions) {
  std::string items;
  for (const std::string& e : expressions)
    items += "<ListItem type=\"record\"><AppliedCharacterStyle type=\"object\">CharacterStyle/g</AppliedCharacterStyle>"
             "<GrepExpression type=\"string\">" + e + "</GrepExpression></ListItem>";
  return "<RootCharacterStyleGroup><CharacterStyle Self=\"CharacterStyle/g\" Name=\"g\" FontStyle=\"Bold\"/>"
         "</RootCharacterStyleGroup><RootParagraphStyleGroup><ParagraphStyle Self=\"ParagraphStyle/G\" Name=\"G\">"
         "<Properties><AllGREPStyles type=\"list\">" + items + "</AllGREPStyles></Properties></ParagraphStyle>"
         "</RootParagraphStyleGroup>";
}

// The text of every XML part of the DOCX's word folder, one after the other.
std::string word_parts_xml(const driver::ConversionOutput& out) {
  auto zip = support::ZipReader::open(out.docx);
  if (!zip) return {};
  std::string all;
  for (const auto& e : zip->entries())
    if (e.name.starts_with("word/") && e.name.ends_with(".xml"))
      if (auto bytes = zip->read(e, 1ull << 31)) all.append(bytes->begin(), bytes->end());
  return all;
}

// The text of the DOCX body part.
std::string document_xml(const driver::ConversionOutput& out) {
  auto zip = support::ZipReader::open(out.docx);
  if (!zip) return {};
  for (const auto& e : zip->entries())
    if (e.name == "word/document.xml")
      if (auto bytes = zip->read(e, 1ull << 31)) return std::string(bytes->begin(), bytes->end());
  return {};
}

using Range = std::pair<long double, long double>;
using RangeOf = std::function<std::optional<Range>(std::string_view element, std::string_view attribute)>;

// The first integer of the markup outside its range, as "element attribute value"; "" when every
// one is in range. The elements whose name `scanned` takes are read: each integer attribute that
// `range_of` gives a range, and the text of those it gives a range for the attribute "".
std::string number_out_of_range(const std::string& xml, const std::function<bool(std::string_view)>& scanned,
                                const RangeOf& range_of) {
  auto out_of = [&](std::string_view element, std::string_view attribute, std::string_view value) {
    size_t i = !value.empty() && value[0] == '-';
    if (i == value.size() || !std::all_of(value.begin() + static_cast<std::ptrdiff_t>(i), value.end(),
                                          [](char c) { return c >= '0' && c <= '9'; }))
      return std::string();
    const std::optional<Range> range = range_of(element, attribute);
    const long double v = std::strtold(std::string(value).c_str(), nullptr);
    return range && (v < range->first || v > range->second)
               ? std::string(element) + " " + std::string(attribute) + " " + std::string(value)
               : std::string();
  };
  for (size_t at = xml.find('<'); at != std::string::npos; at = xml.find('<', at + 1)) {
    const size_t end = xml.find('>', at);
    if (end == std::string::npos) break;
    const std::string_view tag(xml.data() + at + 1, end - at - 1);
    const std::string_view element = tag.substr(0, tag.find_first_of(" /"));
    if (element.starts_with("/") || element.starts_with("?") || !scanned(element)) continue;
    if (range_of(element, "")) {
      const size_t close = xml.find('<', end);
      if (std::string bad = out_of(element, "", std::string_view(xml).substr(end + 1, close - end - 1)); !bad.empty()) return bad;
    }
    for (size_t q = tag.find("=\""); q != std::string_view::npos; q = tag.find("=\"", q + 2)) {
      const size_t name_at = tag.rfind(' ', q) + 1, value_end = tag.find('"', q + 2);
      if (std::string bad = out_of(element, tag.substr(name_at, q - name_at), tag.substr(q + 2, value_end - q - 2)); !bad.empty())
        return bad;
    }
  }
  return {};
}

// The range of an (element, attribute) in `table`, else `otherwise`.
struct NamedRange {
  std::string_view element, attribute;
  long double lo, hi;
};
template <size_t N>
std::optional<Range> range_in(const NamedRange (&table)[N], std::string_view element, std::string_view attribute,
                              std::optional<Range> otherwise) {
  for (const NamedRange& r : table)
    if (r.element == element && r.attribute == attribute) return Range{r.lo, r.hi};
  return otherwise;
}

constexpr long double kInt = 2147483647.0L;

// The first number written into the drawings (and w14: markup) outside the range of its schema
// type. Coordinates are ±27,273,042,316,900 EMU; extents, path sizes and shadow distances not
// negative; insets and position offsets 32-bit; wrap distances unsigned 32-bit; line widths, of
// shapes and of text outlines, at most 20,116,800; a text box 1 to 16 columns.
std::string drawing_number_out_of_range(const std::string& xml) {
  static constexpr long double kCoordinate = 27'273'042'316'900.0L;
  static const NamedRange kRanges[] = {
      {"wp:anchor", "distT", 0, 4294967295.0L},   {"wp:anchor", "distB", 0, 4294967295.0L},
      {"wp:anchor", "distL", 0, 4294967295.0L},   {"wp:anchor", "distR", 0, 4294967295.0L},
      {"wps:bodyPr", "lIns", -kInt - 1, kInt},    {"wps:bodyPr", "tIns", -kInt - 1, kInt},
      {"wps:bodyPr", "rIns", -kInt - 1, kInt},    {"wps:bodyPr", "bIns", -kInt - 1, kInt},
      {"wps:bodyPr", "spcCol", 0, kInt},          {"a:ln", "w", 0, 20'116'800},
      {"a:ext", "cx", 0, kCoordinate},            {"a:ext", "cy", 0, kCoordinate},
      {"wp:extent", "cx", 0, kCoordinate},        {"wp:extent", "cy", 0, kCoordinate},
      {"a:path", "w", 0, kCoordinate},            {"a:path", "h", 0, kCoordinate},
      {"a:outerShdw", "blurRad", 0, kCoordinate}, {"a:outerShdw", "dist", 0, kCoordinate},
      {"wp:posOffset", "", -kInt - 1, kInt},      {"wps:bodyPr", "numCol", 1, 16},
      {"w14:textOutline", "w14:w", 0, 20'116'800},
  };
  return number_out_of_range(
      xml, [](std::string_view element) { return !element.starts_with("w:"); },
      [](std::string_view element, std::string_view attribute) {
        return range_in(kRanges, element, attribute, attribute.empty() ? std::nullopt : std::optional(Range{-kCoordinate, kCoordinate}));
      });
}

// The first integer written in w: markup outside its schema type. Word reads them all as 32-bit
// integers; widths, sizes, heights, spacing before and after, and the first numbers of lists and
// pages are not negative; a character's position and spacing stay within Word's ±1,584 pt.
std::string word_number_out_of_range(const std::string& xml) {
  static const NamedRange kRanges[] = {
      {"w:position", "w:val", -3168, 3168}, {"w:spacing", "w:val", -31680, 31680}, {"w:spacing", "w:before", 0, kInt},
      {"w:spacing", "w:after", 0, kInt},    {"w:sz", "w:val", 0, kInt},            {"w:szCs", "w:val", 0, kInt},
      {"w:kern", "w:val", 0, kInt},         {"w:trHeight", "w:val", 0, kInt},      {"w:tblInd", "w:w", -kInt - 1, kInt},
      {"w:ind", "w:firstLine", 0, kInt},    {"w:ind", "w:hanging", 0, kInt},       {"w:pgSz", "w:w", 0, kInt},
      {"w:pgSz", "w:h", 0, kInt},           {"w:pgMar", "w:left", 0, kInt},        {"w:pgMar", "w:right", 0, kInt},
      {"w:pgMar", "w:header", 0, kInt},     {"w:pgMar", "w:footer", 0, kInt},      {"w:pgMar", "w:gutter", 0, kInt},
      {"w:cols", "w:space", 0, kInt},       {"w:col", "w:w", 0, kInt},             {"w:col", "w:space", 0, kInt},
      {"w:startOverride", "w:val", 0, kInt}, {"w:pgNumType", "w:start", 0, kInt},
  };
  return number_out_of_range(
      xml, [](std::string_view element) { return element.starts_with("w:"); },
      [](std::string_view element, std::string_view attribute) -> std::optional<Range> {
        if (!attribute.starts_with("w:")) return std::nullopt;
        // Every other width (grid columns, cell and table widths, cell margins) is unsigned.
        return range_in(kRanges, element, attribute, attribute == "w:w" ? Range{0, kInt} : Range{-kInt - 1, kInt});
      });
}

// "" when the body holds `text` outside every text box: the text of a frame whose place is
// unknown is written in the flow, in page mode too, never in a box at a guessed place and size.
std::string text_in_view(const driver::ConversionOutput& o, const std::string& text) {
  const std::string xml = document_xml(o);
  for (size_t at = xml.find(text); at != std::string::npos; at = xml.find(text, at + 1)) {
    const size_t open = xml.rfind("<w:txbxContent>", at), close = xml.rfind("</w:txbxContent>", at);
    if (open == std::string::npos || (close != std::string::npos && close > open)) return "";
  }
  return xml.find(text) == std::string::npos ? "text lost" : "text only in text boxes";
}

size_t count_of(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

constexpr unsigned kFlow = 1, kPage = 2;

struct Case {
  std::string family;
  std::function<std::vector<uint8_t>()> package;
  bool converts;           // true: a document with diagnostics; false: a clean error
  std::string expect;      // a text the error or the diagnostics hold
  OutputCheck check = {};  // a further look at a converted document
  unsigned modes = kFlow;  // the modes it is converted in
  // Files written beside the package (its Links folder) before it is converted.
  std::function<void(const std::filesystem::path& dir)> beside = {};
};

std::vector<Case> cases() {
  std::vector<Case> out;
  out.push_back({"walk depth: anchored stories each holding nested tables", [] {
                   IdmlBuilder b;
                   const int stories = 20;
                   for (int i = 0; i < stories; ++i) {
                     std::string inner = i + 1 < stories ? anchored_frame("f" + std::to_string(i), "s" + std::to_string(i + 1))
                                                         : paragraphs("end");
                     b.story("s" + std::to_string(i), nested_tables(40, inner));
                   }
                   return b.zip();
                 },
                 true, "exceeds the anchoring limit"});
  out.push_back({"overlapping entries", overlapping_package, false, "entries overlap"});
  out.push_back({"local header names another entry", [] {
                   auto entries = entries_of(IdmlBuilder().story("a", paragraphs("x")));
                   auto zip = qmtest::raw_zip(entries);
                   const std::string name = "designmap.xml";
                   auto at = std::search(zip.begin(), zip.end(), name.begin(), name.end());
                   *at = 'D';  // the first copy is the local header's
                   return zip;
                 },
                 false, "local file header name differs from the central directory"});
  out.push_back({"entries declaring one byte more than they hold", [] {
                   auto entries = entries_of(IdmlBuilder().story("a", paragraphs("x")));
                   for (RawZipEntry& e : entries) e.declared_size = static_cast<uint32_t>(e.data.size() + 1);
                   return qmtest::raw_zip(entries);
                 },
                 false, "File is smaller than its declared uncompressed size"});
  out.push_back({"sixty entries declaring 64 MiB each and holding one byte", [] {
                   auto entries = entries_of(IdmlBuilder().story("a", paragraphs("x")));
                   for (int i = 0; i < 60; ++i)
                     entries.push_back({"Stories/Story_z" + std::to_string(i) + ".xml", "<", 8, 0, std::nullopt, 64u << 20});
                   return qmtest::raw_zip(entries);
                 },
                 false, "File is smaller than its declared uncompressed size"});
  out.push_back({"junk entries of 1 GiB that nothing reads", [] {
                   auto entries = entries_of(IdmlBuilder().story("a", paragraphs("kept")));
                   for (int i = 0; i < 3; ++i)
                     entries.push_back({"junk/" + std::to_string(i) + ".bin", std::string(1024, static_cast<char>('a' + i)), 8, 0,
                                        0u, 1u << 30, std::string(1024, static_cast<char>('a' + i))});
                   return qmtest::raw_zip(entries);
                 },
                 true, "", [](const driver::ConversionOutput& o) {
                   return document_xml(o).find("kept") != std::string::npos ? "" : "text lost";
                 }});
  out.push_back({"a story of 1 MB anchored 10,000 times", [] {
                   IdmlBuilder b;
                   std::string host;
                   for (int i = 0; i < 10000; ++i) host += anchored_frame("f" + std::to_string(i), "big");
                   b.story("host", paragraphs("host") + host);
                   b.story("big", paragraphs("BIG" + std::string(1 << 20, 'x')));
                   return b.zip();
                 },
                 true, "", [](const driver::ConversionOutput& o) {
                   // Without spreads every story of the designmap is body text too: once anchored,
                   // once on its own, never once per frame.
                   size_t n = count_of(document_xml(o), "BIG");
                   return n <= 2 ? std::string() : "the anchored story is written " + std::to_string(n) + " times";
                 }});
  // As many cells as a document may hold: converted, the work per cell bounded.
  out.push_back({"a table of 131,072 cells", [] {
                   std::vector<std::pair<int, int>> cells;
                   for (int r = 0; r < 128; ++r)
                     for (int c = 0; c < 1024; ++c) cells.emplace_back(c, r);
                   return IdmlBuilder().story("t", table_of_cells(cells)).zip();
                 },
                 true, ""});
  // A million cells, each with a paragraph (whose model once took 1.5 GB): refused before the
  // story's tree is built, naming the table and the limit; two tables that together go beyond
  // are refused at the second.
  out.push_back({"a table of a million cells", [] {
                   std::string t = "<ParagraphStyleRange><CharacterStyleRange><Table Self=\"big\">";
                   for (int r = 0; r < 1000; ++r)
                     for (int c = 0; c < 1000; ++c)
                       t += "<Cell Name=\"" + std::to_string(c) + ":" + std::to_string(r) + "\"><Content>x</Content></Cell>";
                   return IdmlBuilder().story("t", t + "</Table></CharacterStyleRange></ParagraphStyleRange>").zip();
                 },
                 false, "table big of story t exceeds the size limit of 131072 table cells per document"});
  out.push_back({"two tables that together hold too many cells", [] {
                   std::vector<std::pair<int, int>> cells;
                   for (int r = 0; r < 66; ++r)
                     for (int c = 0; c < 1000; ++c) cells.emplace_back(c, r);
                   return IdmlBuilder().story("a", table_of_cells(cells)).story("b", table_of_cells(cells)).zip();
                 },
                 false, "table (no id) of story b exceeds the size limit of 131072 table cells per document"});
  out.push_back({"two cells at the far corners of the allowed grid", [] {
                   return IdmlBuilder().story("t", table_of_cells({{0, 0}, {1023, 4095}})).zip();
                 },
                 true, "more grid position(s) of tables without a cell"});
  out.push_back({"GREP styles on a long paragraph with many matches and a runaway expression", [] {
                   IdmlBuilder b;
                   b.styles_xml = grep_styles({".", "(a+)+$"});
                   b.story("g", "<ParagraphStyleRange AppliedParagraphStyle=\"ParagraphStyle/G\"><CharacterStyleRange><Content>" +
                                    std::string(1 << 20, 'a') + "b</Content></CharacterStyleRange></ParagraphStyleRange>");
                   return b.zip();
                 },
                 true, "GREP004"});
  out.push_back({"page size and transform not finite", [] {
                   IdmlBuilder b = with_spread(IdmlBuilder().story("s", paragraphs("placed")),
                                               spread_part("0 0 nan inf", frame_xml("t1", "s", "n", "n", "nan 0 0 1 0 0")));
                   return b.zip();
                 },
                 true, "unusable geometry", [](const driver::ConversionOutput& o) { return text_in_view(o, "placed"); },
                 kFlow | kPage});
  // An older package's pages take their size from the document preferences (612 x 792 pt here):
  // a side that is missing or unusable keeps the pages, their frames and their text; that side is
  // A4's and the other the document's, one size in both modes.
  struct LegacySize {
    std::string name;
    std::function<std::vector<uint8_t>()> package;
    std::string warning;
    std::string page_size;  // the attributes of w:pgSz
  };
  const std::string expense_form = "okapi/sample_expenseform1.idml";
  const std::string kept = "; pages without geometry of their own are kept";
  const std::string counted = ", their frames counted as on them";
  std::vector<LegacySize> legacy_sizes;
  for (const char* attribute : {"PageWidth", "PageHeight"}) {
    const bool width = std::string_view(attribute) == "PageWidth";
    const std::string page_size = width ? "w:w=\"11906\" w:h=\"15840\"" : "w:w=\"12240\" w:h=\"16838\"";
    for (const char* value : {"-5", "nan", "-2147483649"})
      legacy_sizes.push_back({std::string("its document ") + attribute + " at " + value,
                              [=] { return corpus_with_numbers(expense_form, {attribute}, value); },
                              std::string("document page size (") + attribute + " " + value +
                                  ") is not a positive finite number" + kept + ", the unusable side taking A4's" + counted,
                              page_size});
    legacy_sizes.push_back({std::string("no document ") + attribute, [=] { return corpus_without(expense_form, {attribute}); },
                            std::string("document page size (") + attribute + ") is missing" + kept +
                                ", the missing side taking A4's" + counted,
                            page_size});
  }
  const std::string a4 = "w:w=\"11906\" w:h=\"16838\"";
  const std::string both_missing = "document page size (PageWidth, PageHeight) is missing" + kept + " at the default size" + counted;
  legacy_sizes.push_back({"no document page size", [=] { return corpus_without(expense_form, {"PageWidth", "PageHeight"}); },
                          both_missing, a4});
  legacy_sizes.push_back({"no preferences part", [=] {
                            return corpus_edited(expense_form, [](const std::string& name, std::string& text) {
                              const std::string reference = "<idPkg:Preferences src=\"Resources/Preferences.xml\"/>";
                              if (size_t at = text.find(reference); name == "designmap.xml" && at != std::string::npos)
                                text.erase(at, reference.size());
                            });
                          },
                          both_missing, a4});
  legacy_sizes.push_back({"no document PageWidth and its PageHeight at -5", [=] {
                            return corpus_edited(expense_form, [](const std::string&, std::string& text) {
                              set_attributes(text, {"PageWidth"}, std::nullopt);
                              set_attributes(text, {"PageHeight"}, "-5");
                            });
                          },
                          "document page size (PageWidth) is missing and (PageHeight -5) is not a positive finite number" +
                              kept + " at the default size" + counted,
                          a4});
  for (const LegacySize& l : legacy_sizes)
    out.push_back({"an older package with " + l.name, l.package, true, l.warning,
                   [page_size = "<w:pgSz " + l.page_size](const driver::ConversionOutput& o) {
                     for (const auto& d : o.docx_diagnostics)
                       if (d.code == "DOCX018") return "text width reported: " + d.message;
                     if (std::string lost = text_in_view(o, "Olmer Adipvise"); !lost.empty()) return lost;
                     const std::string xml = document_xml(o);
                     const size_t at = xml.find("<w:pgSz ");
                     if (at == std::string::npos) return std::string("no page size");
                     return xml.compare(at, page_size.size(), page_size) == 0
                                ? std::string()
                                : "page " + xml.substr(at, xml.find("/>", at) - at) + ", not " + page_size;
                   },
                   kFlow | kPage});
  out.push_back({"threaded frames in a loop", [] {
                   IdmlBuilder b = with_spread(IdmlBuilder().story("s", paragraphs("looped")),
                                               spread_part("0 0 800 600", frame_xml("t1", "s", "t3", "t2") +
                                                                              frame_xml("t2", "s", "t1", "t3") +
                                                                              frame_xml("t3", "s", "t2", "t1")));
                   return b.zip();
                 },
                 true, "threaded in a loop", [](const driver::ConversionOutput& o) {
                   size_t n = count_of(document_xml(o), "looped");
                   return n == 1 ? std::string() : "the story is written " + std::to_string(n) + " times";
                 }});
  out.push_back({"the only story cannot be read", [] {
                   IdmlBuilder b;
                   b.extra_parts["Stories/Story_bad.xml"] = "<Story";
                   b.designmap_extra += "<idPkg:Story src=\"Stories/Story_bad.xml\"/>";
                   return b.zip();
                 },
                 false, "story XML could not be parsed"});
  out.push_back({"saturated page size", [] {
                   IdmlBuilder b = IdmlBuilder().story("s", paragraphs("wide"));
                   b.designmap_extra += "<idPkg:Preferences src=\"Resources/Preferences.xml\"/>";
                   b.extra_parts["Resources/Preferences.xml"] =
                       "<idPkg:Preferences xmlns:idPkg=\"p\"><DocumentPreference PageWidth=\"1e300\" "
                       "PageHeight=\"9e18\"/></idPkg:Preferences>";
                   return b.zip();
                 },
                 true, "", [](const driver::ConversionOutput& o) {
                   std::string xml = document_xml(o);
                   return xml.find("w:w=\"31680\"") != std::string::npos ? "" : "page width not clamped";
                 }});
  out.push_back({"inf, nan, 1e300 and -1e300 in shadows, feathers, strokes and transforms", hostile_numbers_package, true, "",
                 [](const driver::ConversionOutput& o) {
                   std::string bad = drawing_number_out_of_range(word_parts_xml(o));
                   if (!bad.empty()) return "out of range: " + bad;
                   return document_xml(o).find("hostile") != std::string::npos ? std::string() : std::string("text lost");
                 },
                 kFlow | kPage, [](const std::filesystem::path& dir) { write_links_png(dir); }});
  out.push_back({"a textbook chapter with a path point's direction at 1e15", [] { return cs5_with_direction("1e15"); }, true,
                 "coordinates not finite or beyond 1000000000 pt",
                 [](const driver::ConversionOutput& o) { return drawing_number_out_of_range(word_parts_xml(o)); }, kPage});
  for (const char* value : {"1e15", "inf", "-1e300", "nan"})
    out.push_back({std::string("a textbook chapter with path point directions at ") + value, [value] { return cs5_with_direction(value, true); },
                   true, "", [](const driver::ConversionOutput& o) { return drawing_number_out_of_range(word_parts_xml(o)); },
                   kFlow | kPage});
  // Every integer of the w:, w14: and drawing markup within its schema type.
  auto in_range = [](const driver::ConversionOutput& o) {
    std::string xml = word_parts_xml(o);
    std::string bad = word_number_out_of_range(xml);
    if (bad.empty()) bad = drawing_number_out_of_range(xml);
    return bad.empty() ? bad : "out of range: " + bad;
  };
  // Column widths, baseline shifts, tracking, point sizes and cell insets a document cannot mean.
  for (const char* value : {"inf", "nan", "1e300", "-1e300", "1e15", "-5", "4294967296"})
    out.push_back({std::string("a tables document with widths, shifts, tracking, sizes and insets at ") + value,
                   [value] {
                     return corpus_with_numbers("okapi/10-tables.idml",
                                                {"SingleColumnWidth", "BaselineShift", "Tracking", "PointSize", "TextTopInset"}, value);
                   },
                   true, "", in_range, kFlow | kPage});
  // First numbers of lists and pages, text outlines and text-box columns a document cannot mean.
  for (const char* value : {"4294967295", "4294967296", "2147483648", "-5"})
    out.push_back({std::string("a numbered document with list and page-number starts at ") + value,
                   [value] { return corpus_with_numbers("okapi/1016.idml", {"NumberingStartAt", "PageNumberStart"}, value); },
                   true, "",
                   [in_range](const driver::ConversionOutput& o) {
                     const std::string xml = word_parts_xml(o);
                     if (xml.find("<w:startOverride") == std::string::npos) return std::string("no list start written");
                     return in_range(o);
                   },
                   kFlow | kPage});
  for (const char* value : {"1e300", "inf", "4294967296"})
    out.push_back({std::string("a textbook chapter outlined at ") + value + " with a frame of 20 columns",
                   [value] { return chapter_with_outlines_and_columns(value); }, true, "",
                   [in_range](const driver::ConversionOutput& o) {
                     if (word_parts_xml(o).find("<w14:textOutline") == std::string::npos) return std::string("no outline written");
                     return in_range(o);
                   },
                   kFlow | kPage});
  out.push_back({"two side-by-side text frames stretched 1e12 times on a page of 1e300 pt (flow mode: a table)", [] {
                   IdmlBuilder b = IdmlBuilder().story("s0", paragraphs("stretched 0")).story("s1", paragraphs("stretched 1"));
                   return with_spread(b, spread_part("0 0 1e300 1e300", frame_xml("t0", "s0", "n", "n", "1e12 0 0 1 0 0") +
                                                                            frame_xml("t1", "s1", "n", "n", "1e12 0 0 1 2e14 0")))
                       .zip();
                 },
                 true, "",
                 [in_range](const driver::ConversionOutput& o) {
                   return document_xml(o).find("<w:tblW") != std::string::npos ? in_range(o) : std::string("no frame table");
                 }});
  out.push_back({"side-by-side text frames with insets at inf, nan, ±1e300, 1e15, -5 and 2^32 (flow mode: a table)", hostile_insets_package, true, "",
                 [](const driver::ConversionOutput& o) {
                   if (std::string bad = word_number_out_of_range(word_parts_xml(o)); !bad.empty()) return "out of range: " + bad;
                   return document_xml(o).find("<w:tcMar>") != std::string::npos ? std::string() : std::string("no frame table");
                 },
                 kFlow});
  return out;
}

class HostileInput : public ::testing::TestWithParam<size_t> {};

TEST_P(HostileInput, EndsCleanlyWithinLimits) {
  const Case c = cases()[GetParam()];
  SCOPED_TRACE(c.family);
  qmtest::Scratch dir;
  const std::filesystem::path input = dir.path() / "in.idml";
  std::vector<uint8_t> bytes = c.package();
  ASSERT_TRUE(support::write_file_atomic(input, bytes));
  bytes = {};
  if (c.beside) c.beside(dir.path());
  for (bool page_mode : {false, true}) {
    if (!(c.modes & (page_mode ? kPage : kFlow))) continue;
    SCOPED_TRACE(page_mode ? "page mode" : "flow mode");
    Outcome r = convert_limited(input, c.check, page_mode);
    ASSERT_TRUE(r.ended) << "the conversion did not end within the limits: " << r.text.substr(0, 2000);
    EXPECT_EQ(r.ok, c.converts) << r.text.substr(0, 2000);
    if (!c.expect.empty()) {
      EXPECT_NE(r.text.find(c.expect), std::string::npos) << r.text.substr(0, 2000);
    }
    EXPECT_EQ(r.check, "");
  }
}

INSTANTIATE_TEST_SUITE_P(Families, HostileInput, ::testing::Range<size_t>(0, cases().size()));

// Inputs that are not packages at all: refused before anything is read.
TEST(HostileInputPath, DevicesPipesAndHugeFilesAreRefusedBeforeReading) {
  qmtest::Scratch dir;
  const std::filesystem::path fifo = dir.path() / "pipe.idml";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::filesystem::path sparse = dir.path() / "sparse.idml";
  {
    int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "PK\3\4", 4), 4);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(5ull << 30)), 0);
    ::close(fd);
  }
  for (const auto& [path, expect] : std::vector<std::pair<std::filesystem::path, std::string>>{
           {"/dev/urandom", "not a regular file"},
           {fifo, "not a regular file"},
           {sparse, "larger than the size limit"}}) {
    Outcome r = convert_limited(path);
    ASSERT_TRUE(r.ended) << path;
    EXPECT_FALSE(r.ok) << path;
    EXPECT_NE(r.text.find(expect), std::string::npos) << r.text;
  }
}

// The characters of the body's text runs, an entity counting as one, without the names written
// for pictures ("[image: …]"): pictures on a page of unusable geometry are left out, as on one of
// geometry that is not finite; the stories' text is what must stay.
size_t story_characters(const std::string& xml) {
  size_t n = 0;
  for (size_t at = xml.find("<w:t"); at != std::string::npos; at = xml.find("<w:t", at + 1)) {
    const size_t open = xml.find('>', at);
    if (open == std::string::npos) break;
    if ((xml[at + 4] != '>' && xml[at + 4] != ' ') || xml[open - 1] == '/' || xml.compare(open + 1, 8, "[image: ") == 0)
      continue;
    for (size_t i = open + 1; i < xml.size() && xml[i] != '<'; ++i) {
      if (xml[i] == '&') i = xml.find(';', i);
      else if ((static_cast<unsigned char>(xml[i]) & 0xC0) == 0x80) continue;
      ++n;
    }
  }
  return n;
}

// The page of the corpus package with its `side`-th GeometricBounds number (top, left, bottom,
// right) set to `value`.
std::vector<uint8_t> corpus_page_side(const std::string& file, const std::string& page, size_t side, const std::string& value) {
  return corpus_edited(file, [&](const std::string& name, std::string& text) {
    if (!name.starts_with("Spreads/")) return;
    const size_t at = text.find("<Page Self=\"" + page + "\"");
    if (at == std::string::npos) return;
    const size_t from = text.find("GeometricBounds=\"", at) + 17, end = text.find('"', from);
    std::vector<std::string> numbers = qmtest::words_of(text.substr(from, end - from));
    if (side >= numbers.size()) return;
    numbers[side] = value;
    text.replace(from, end - from, numbers[0] + " " + numbers[1] + " " + numbers[2] + " " + numbers[3]);
  });
}

// Geometry that says nothing about where an item lies keeps the item's stories, as geometry that
// is not finite does: a frame's path missing, empty or unreadable (alone, or first of a thread
// that a later frame shows), a link to a frame that does not exist, a page of no area or turned
// inside out. The body keeps every character of the stories that the undamaged package gives,
// one Warning names the item, and page mode still writes numbers a page can hold.
TEST(UnusableGeometry, KeepsEveryStoryAndNamesTheItem) {
  struct GeometryCase {
    std::string name;
    std::function<std::vector<uint8_t>()> package;
    // The package whose stories' text must all be there, in flow mode and in page mode.
    std::function<std::vector<uint8_t>(bool page_mode)> reference;
    std::string warning;  // the text of the one Warning
    std::string framed;   // text that page mode still shows in a text box, if any
  };
  auto one_frame = [](const std::string& path, const std::string& prev = "n") {
    return [=](auto...) {
      return with_spread(IdmlBuilder().story("s", paragraphs("kept text")),
                         spread_part("0 0 800 600", frame_xml("t1", "s", prev, "n", "1 0 0 1 0 0", path)))
          .zip();
    };
  };
  auto thread = [](const std::string& first_path) {
    return [=](auto...) {
      return with_spread(IdmlBuilder().story("s", paragraphs("threaded text")),
                         spread_part("0 0 800 600", frame_xml("t1", "s", "n", "t2", "1 0 0 1 0 0", first_path) +
                                                        frame_xml("t2", "s", "t1", "n", "1 0 0 1 200 200")))
          .zip();
    };
  };
  const std::string frame_unusable = "text frame t1 has unusable geometry";
  auto points = [](const std::string& anchors) {
    return "<Properties><PathGeometry><GeometryPathType PathOpen=\"false\"><PathPointArray>" + anchors +
           "</PathPointArray></GeometryPathType></PathGeometry></Properties>";
  };
  std::vector<GeometryCase> cases = {
      {"a frame without PathGeometry", one_frame(""), one_frame(kFramePath), frame_unusable},
      {"a frame with an empty PathPointArray", one_frame(points("")), one_frame(kFramePath), frame_unusable},
      {"a frame whose anchors do not parse",
       one_frame(points("<PathPointType Anchor=\"x y\"/><PathPointType Anchor=\"x y\"/>")), one_frame(kFramePath),
       frame_unusable},
      {"a thread whose first frame has no path", thread(""), thread(kFramePath), frame_unusable, "threaded text"},
      {"a frame that follows a frame that does not exist", one_frame(kFramePath, "ghost"), one_frame(kFramePath),
       "text frame t1 of story s follows frame ghost, which does not exist; the story's thread starts at it"},
  };
  // A corpus page: flow mode keeps the text of the undamaged package; page mode writes what it
  // does with the side not finite, which leaves out the copies of master items and the pictures
  // that a page of unknown geometry cannot place.
  auto corpus_page = [](const std::string& file, const std::string& page, size_t side, const std::string& value) {
    return GeometryCase{file + " with page " + page + "'s side " + std::to_string(side) + " at " + value,
                        [=] { return corpus_page_side(file, page, side, value); },
                        [=](bool page_mode) {
                          return page_mode ? corpus_page_side(file, page, side, "nan")
                                           : support::read_file(std::filesystem::path(QM_SHARED_DIR) / "corpus" / file)
                                                 .value_or(std::vector<uint8_t>{});
                        },
                        "page " + page + " has unusable GeometricBounds"};
  };
  // The interview's page starts 19.84 pt above its origin: a bottom at its top gives no area.
  for (auto [side, value] : {std::pair<size_t, const char*>{1, "1e300"}, {1, "1e15"}, {1, "4294967296"},
                             {2, "-19.842519685803524"}, {2, "-25"}})
    cases.push_back(corpus_page("simpleidml/interview.idml", "u16a", side, value));
  for (const char* value : {"-5", "0", "-0"}) cases.push_back(corpus_page("okapi/1016.idml", "u557", 2, value));
  qmtest::Scratch dir;
  const std::filesystem::path damaged = dir.path() / "damaged.idml", undamaged = dir.path() / "undamaged.idml";
  for (const GeometryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(support::write_file_atomic(damaged, c.package()));
    for (bool page_mode : {false, true}) {
      SCOPED_TRACE(page_mode ? "page mode" : "flow mode");
      ASSERT_TRUE(support::write_file_atomic(undamaged, c.reference(page_mode)));
      driver::DriverOptions options;
      options.system_fonts = false;
      options.page_mode = page_mode;
      auto r = driver::convert_document(damaged, options), reference = driver::convert_document(undamaged, options);
      ASSERT_TRUE(r && reference);
      EXPECT_EQ(story_characters(document_xml(*r)), story_characters(document_xml(*reference)));
      EXPECT_GT(story_characters(document_xml(*r)), 0u);
      size_t warnings = 0;
      for (const udm::ModelDiagnostic& d : r->parse_diagnostics)
        warnings += d.severity == udm::Severity::Warning && d.message.find(c.warning) != std::string::npos;
      EXPECT_EQ(warnings, 1u);
      if (page_mode && !c.framed.empty()) {
        EXPECT_EQ(text_in_view(*r, c.framed), "text only in text boxes");
      }
      const std::string xml = word_parts_xml(*r);
      EXPECT_EQ(word_number_out_of_range(xml), "");
      EXPECT_EQ(drawing_number_out_of_range(xml), "");
      for (const char* word : {"\"nan\"", "\"-nan\"", "\"inf\"", "\"-inf\""})
        EXPECT_EQ(xml.find(word), std::string::npos) << word;
    }
  }
}

}  // namespace
