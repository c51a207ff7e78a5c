// A GREP style on a paragraph: the first line is the expression, the rest the paragraph text.
// Translation, compilation and matching must end in a note or a result, never a crash or hang.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "udm/grep.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t nl = input.find('\n');
  std::string expression = input.substr(0, nl);
  std::string text = nl == std::string::npos ? std::string() : input.substr(nl + 1);

  udm::Document d = udm::Document::make("idml");
  udm::PropertyMap grep;
  grep.insert("GrepExpression", expression);
  grep.insert("AppliedCharacterStyle", "CharacterStyle/C");
  udm::Style ps;
  ps.id = "P";
  ps.grep_styles = udm::SharedListPrefix(udm::PropertyValue::List{grep, grep});
  d.paragraph_styles.emplace("P", ps);
  udm::Style cs;
  cs.id = "CharacterStyle/C";
  cs.resolved.insert("FillColor", "Color/Red");
  d.character_styles.emplace(cs.id, cs);

  // Text runs cut at every '|' with a tab between the pieces, so matches cross run boundaries.
  udm::Paragraph p;
  p.style = "P";
  size_t start = 0;
  while (start <= text.size()) {
    size_t bar = text.find('|', start);
    if (bar == std::string::npos) bar = text.size();
    p.runs.push_back(udm::TextRun{udm::content::Text{text.substr(start, bar - start)}, {}, std::nullopt,
                                  udm::SourceSpan{"s", 0, static_cast<uint32_t>(bar - start)}, {}});
    if (bar < text.size()) p.runs.push_back(udm::TextRun{udm::content::Tab{}, {}, std::nullopt, std::nullopt, {}});
    start = bar + 1;
  }
  udm::Section s;
  s.body.push_back(udm::Block(p));
  d.sections.push_back(std::move(s));

  std::vector<udm::TransformNote> notes;
  udm::apply_document_grep_styles(d, notes);
  return 0;
}
