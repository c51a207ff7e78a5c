#include "idml/running_head.h"

#include <algorithm>
#include <map>
#include <set>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "idml/passes.h"
#include "support/unicode.h"
#include "support/utf8.h"

namespace idml {

namespace {

struct HeadSource {
  std::string style;
  std::string text;
  uint64_t page;
  const std::vector<uint64_t>* story_pages = nullptr;  // extra stories: the pages of their frames
};

bool is_running_header(const udm::RunContent& c) {
  const auto* v = std::get_if<udm::content::TextVariable>(&c);
  return v && v->running_header && v->style;
}

bool any_running_header(const std::vector<udm::Block>& blocks) {
  bool found = false;
  udm::for_each_paragraph(blocks, [&](const udm::Paragraph& p) {
    for (const udm::TextRun& r : p.runs)
      if (is_running_header(r.content)) found = true;
  });
  return found;
}

// Walks paragraphs with their page: their own "page_index", else the one a table passes on.
template <typename Blocks, typename F>
void walk_with_pages(Blocks& blocks, std::optional<uint64_t> inherited, F&& f, int depth = 0) {
  if (depth > udm::kMaxBlockDepth) return;
  for (auto& b : blocks) {
    if (auto* p = b.paragraph()) {
      auto page = ext_page_index(std::as_const(p->meta.ext).get("page_index"));
      if (!page) page = inherited;
      if (page) f(*p, *page);
    } else if (auto* t = b.table()) {
      auto page = ext_page_index(std::as_const(t->meta.ext).get("page_index"));
      if (!page) page = inherited;
      for (auto& r : t->rows)
        for (auto& c : r.cells) walk_with_pages(c.blocks, page, f, depth + 1);
    }
  }
}

using StyleSet = std::set<std::string, std::less<>>;

// The texts of the paragraphs, and of the runs of one character style in a row, whose style a
// running head looks for (`wanted`); no other text can become a running head.
void collect_sources(const std::vector<udm::Block>& blocks, std::optional<uint64_t> inherited,
                     std::vector<HeadSource>& out, const std::vector<uint64_t>* story_pages, const StyleSet& wanted) {
  walk_with_pages(blocks, inherited, [&](const udm::Paragraph& p, uint64_t page) {
    auto considered = [](const udm::TextRun& r) {
      if (std::holds_alternative<udm::content::Text>(r.content)) return true;
      const auto* v = std::get_if<udm::content::TextVariable>(&r.content);
      return v && !v->running_header;
    };
    auto text_of = [](const udm::TextRun& r) -> const std::string& {
      if (const auto* t = std::get_if<udm::content::Text>(&r.content)) return t->text;
      return std::get<udm::content::TextVariable>(r.content).text;
    };
    if (wanted.contains(p.style)) {
      std::string text;
      for (const udm::TextRun& r : p.runs)
        if (considered(r)) text += text_of(r);
      out.push_back({p.style, std::move(text), page, story_pages});
    }
    static const std::string kNoStyle;
    const std::string* group_style = nullptr;
    bool group_wanted = false;
    std::string group_text;
    for (const udm::TextRun& r : p.runs) {
      if (!considered(r)) continue;
      const std::string& style = r.char_style ? *r.char_style : kNoStyle;
      if (group_style && style != *group_style) {
        if (group_wanted) out.push_back({*group_style, std::move(group_text), page, story_pages});
        group_text.clear();
        group_style = nullptr;
      }
      if (!group_style) {
        group_style = &style;
        group_wanted = wanted.contains(style);
      }
      if (group_wanted) group_text += text_of(r);
    }
    if (group_style && group_wanted) out.push_back({*group_style, std::move(group_text), page, story_pages});
  });
}

bool is_end_punctuation(char32_t c) {
  if ((c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E))
    return true;
  return c == 0xB7 || c == 0x2026 || c == 0x3001 || c == 0x3002 || c == 0xFF01 || c == 0xFF1F;
}

// The first character of a text replaced by its full upper-case mapping.
std::string upper_first(std::string_view s) {
  if (s.empty()) return {};
  size_t pos = 0;
  support::decode_utf8(s, pos);
  return support::to_upper(s.substr(0, pos)) + std::string(s.substr(pos));
}

}  // namespace

std::string running_head_text(std::string text, const RunningHeaderPref& pref) {
  std::string cleaned;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t start = pos;
    char32_t c = support::decode_utf8(text, pos);
    if (c == U'\t' || c == U'\n' || c == U'\u2028') cleaned += ' ';
    else cleaned.append(text, start, pos - start);
  }
  if (pref.delete_end_punctuation) {
    // Drop characters from the end while they are white space or punctuation.
    for (;;) {
      if (cleaned.empty()) break;
      size_t last = cleaned.size() - 1;
      while (last > 0 && (static_cast<unsigned char>(cleaned[last]) & 0xC0) == 0x80) --last;
      size_t p = last;
      char32_t c = support::decode_utf8(cleaned, p);
      if (!support::is_white_space(c) && !is_end_punctuation(c)) break;
      cleaned.resize(last);
    }
  }
  if (pref.change_case == "Uppercase") {
    cleaned = support::to_upper(cleaned);
  } else if (pref.change_case == "Lowercase") {
    cleaned = support::to_lower(cleaned);
  } else if (pref.change_case == "Titlecase") {
    std::string out;
    size_t start = 0;
    for (;;) {
      size_t space = cleaned.find(' ', start);
      out += upper_first(std::string_view(cleaned).substr(start, space == std::string::npos ? std::string::npos : space - start));
      if (space == std::string::npos) break;
      out += ' ';
      start = space + 1;
    }
    cleaned = std::move(out);
  } else if (pref.change_case == "Sentencecase") {
    cleaned = upper_first(cleaned);
  }
  return pref.text_before + cleaned + pref.text_after;
}

void compute_running_heads(std::vector<udm::Section>& sections, const TextVariableTable& definitions,
                           const std::vector<std::vector<uint64_t>>& page_groups,
                           const std::vector<ExtraStory>& extra_stories, std::vector<udm::ModelDiagnostic>& diags) {
  bool any = false;
  for (const udm::Section& s : sections) {
    any = any || any_running_header(s.header) || any_running_header(s.footer) || any_running_header(s.body);
    for (const auto& list : s.master_items.text_frames) any = any || any_running_header(list);
  }
  if (!any) return;
  uint64_t count = 0;
  // Definitions in a fixed order, so the fallback lookup does not depend on hashing: the first
  // running-head definition of each style stands for an instance whose own is not found.
  std::map<std::string, const TextVariableDef*> ordered;
  for (const auto& [id, def] : definitions) ordered.emplace(id, &def);
  std::unordered_map<std::string_view, const TextVariableDef*> first_of_style;
  std::set<std::pair<bool, std::string_view>> asked;  // (last on page, style) of the definitions
  StyleSet wanted;
  for (const auto& [id, def] : ordered)
    if (def->running_header && def->running_header->style) {
      const std::string& style = *def->running_header->style;
      first_of_style.try_emplace(style, def);
      asked.emplace(def->running_header->last_on_page, style);
      wanted.insert(style);
    }
  for (udm::Section& section : sections) {
    std::vector<HeadSource> sources;
    collect_sources(section.body, std::nullopt, sources, nullptr, wanted);
    for (const auto& list : section.master_items.text_frames) collect_sources(list, std::nullopt, sources, nullptr, wanted);
    std::stable_sort(sources.begin(), sources.end(), [](const HeadSource& a, const HeadSource& b) { return a.page < b.page; });
    std::vector<HeadSource> extra;
    for (const ExtraStory& story : extra_stories) collect_sources(story.blocks, uint64_t{0}, extra, &story.pages, wanted);

    // Pages beyond the document's page count are ignored: a stray index must not size the lists.
    const uint64_t n = section.pages.size();
    std::vector<uint64_t> spread_start(static_cast<size_t>(n));
    for (uint64_t p = 0; p < n; ++p) spread_start[p] = p;
    for (const std::vector<uint64_t>& group : page_groups)
      for (uint64_t q : group)
        if (q < n) spread_start[q] = group.front();

    // The texts of each style by page: those placed in the body and master frames, and those of
    // the stories outside the body on each page of their frames.
    using ByPage = std::map<uint64_t, std::vector<const std::string*>>;
    struct StyleTexts {
      ByPage placed, outside;
    };
    std::unordered_map<std::string_view, StyleTexts> texts;
    for (const HeadSource& s : sources)
      if (s.page < n && !s.text.empty()) texts[s.style].placed[s.page].push_back(&s.text);
    for (const HeadSource& s : extra)
      if (!s.text.empty() && s.story_pages)
        for (uint64_t q : *s.story_pages)
          if (q < n) texts[s.style].outside[q].push_back(&s.text);
    // A page's head: a text placed on the page or earlier on its spread, else one outside the body
    // on the page, else the previous page's. So the latest page at or before it with a text of
    // either kind decides: its placed text where one stands on that page's spread before it.
    auto head_at = [&](const StyleTexts& t, bool last, uint64_t page) -> const std::string* {
      auto latest = [&](const ByPage& by_page) -> const ByPage::value_type* {
        auto it = by_page.upper_bound(page);
        return it == by_page.begin() ? nullptr : &*std::prev(it);
      };
      const ByPage::value_type* placed = latest(t.placed);
      const ByPage::value_type* outside = latest(t.outside);
      if (!placed && !outside) return nullptr;
      const uint64_t decides = std::max(placed ? placed->first : 0, outside ? outside->first : 0);
      const ByPage::value_type* from = placed && placed->first >= spread_start[decides] ? placed : outside;
      return last ? from->second.back() : from->second.front();
    };

    auto apply = [&](std::vector<udm::Block>& blocks) {
      walk_with_pages(blocks, std::nullopt, [&](udm::Paragraph& p, uint64_t page) {
        for (udm::TextRun& run : p.runs) {
          if (!is_running_header(run.content)) continue;
          auto& item = std::get<udm::content::TextVariable>(run.content);
          const TextVariableDef* def = nullptr;
          if (auto it = definitions.find("dTextVariablen" + item.name); it != definitions.end() && it->second.running_header)
            def = &it->second;
          if (!def)
            if (auto it = first_of_style.find(*item.style); it != first_of_style.end()) def = it->second;
          if (!def) continue;
          const bool last = def->running_header->last_on_page;
          const std::string* head = nullptr;
          if (page < n && asked.contains({last, *item.style}))
            if (auto t = texts.find(*item.style); t != texts.end()) head = head_at(t->second, last, page);
          if (head)
            item.text = running_head_text(*head, *def->running_header);
          else
            item.text.clear();
          ++count;
        }
      });
    };
    apply(section.body);
    apply(section.header);
    apply(section.footer);
    for (auto& list : section.master_items.text_frames) apply(list);
  }
  if (count > 0)
    push_diag_string(diags, udm::Severity::Info, "IDML036",
                     std::to_string(count) +
                         " running-head text variable result(s) computed from page placement (the source stores no "
                         "result; a threaded story counts on its first frame's page)");
}

}  // namespace idml
