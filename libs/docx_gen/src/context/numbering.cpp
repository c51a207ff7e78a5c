// List numbering: abstract definitions per numbering style, instances per story and list, and
// restarts wherever InDesign's count does not continue.
#include "docx/context/numbering.h"

#include <algorithm>

#include "docx/context/xml.h"
#include "udm/lists.h"
#include "context/util.h"

namespace docx {

// Turns list paragraphs into Word numbering. register_numbering_in_block walks a block and hands
// each paragraph to define, which picks a definition by the look of the item and an instance by
// story and list, and starts a new instance where a number breaks the count. Blocks must be
// registered in text order, because each number is compared with the one before it; only then can
// num_id answer for a paragraph and write_numbering_xml print the result. Levels 0 and 1 both
// become Word's level 0, and 9 and above become 8.
uint32_t list_ilvl(uint32_t level) { return level == 0 ? 0 : std::min<uint32_t>(level - 1, 8); }

namespace {

// Key parts are joined with NUL, which no XML text can hold, so distinct lists never share a key.
std::string abstract_key(const udm::ListItem& l) {
  // The level is not part of the key, so items of the same look at several levels share one
  // definition.
  std::string k;
  if (l.numbered) {
    k = "number:";
    k += l.format.value_or("");
    k.push_back('\0');
    k += l.expression.value_or("");
  } else {
    k = "bullet:";
    k += l.bullet.value_or("");
  }
  return k;
}

}  // namespace

void NumberingRegistry::define(const udm::Paragraph& paragraph) {
  if (!paragraph.list) return;
  const udm::ListItem& list = *paragraph.list;
  uint32_t ilvl = list_ilvl(list.level);

  std::string akey = abstract_key(list);
  // Ids start at 1: the size is read before the new entry goes in.
  auto [ait, new_abstract] = abstract_ids_.try_emplace(akey, static_cast<uint32_t>(abstract_ids_.size() + 1));
  uint32_t abstract_id = ait->second;
  if (new_abstract) definitions_[abstract_id].numbered = list.numbered;
  definitions_[abstract_id].levels.try_emplace(ilvl, list);

  std::string base;
  base.reserve(akey.size() + 32);
  base += paragraph.meta.story.value_or("");
  base.push_back('\0');
  base += list.list;
  base.push_back('\0');
  base += akey;

  // After a restart the paragraphs that follow belong to the newest restarted instance, not to the
  // first one.
  auto continued = [&]() -> std::string {
    auto r = restarts_.find(base);
    return r == restarts_.end() ? base : r->second.latest;
  };
  std::string instance_key;
  std::optional<StartOverride> start;
  if (list.numbered && list.number) {
    std::string counter = base;
    counter.push_back('\0');
    counter += std::to_string(list.level);
    // Each level has its own counter, and the first number expected is 1. For 1, 2, 5, 6 the 5
    // meets an expected 3 and opens an instance starting at 5; the counter then expects 6, so the
    // 6 continues there.
    auto [cit, fresh] = counters_.try_emplace(counter, 1);
    uint32_t expected = cit->second;
    // Stops at the largest value instead of wrapping round to 0.
    cit->second = *list.number == UINT32_MAX ? UINT32_MAX : *list.number + 1;
    if (*list.number == expected) {
      instance_key = continued();
    } else {
      Restarts& r = restarts_[base];
      ++r.count;
      instance_key = base;
      // The length is given because the literal begins with NUL and would otherwise be read as
      // empty.
      instance_key.append("\0#", 2);
      instance_key += std::to_string(r.count);
      r.latest = instance_key;
      start = StartOverride{ilvl, *list.number};
    }
  } else {
    // Bullets and items without a number cannot break a count, so they join the current instance.
    instance_key = continued();
  }

  auto [iit, new_instance] = instances_.try_emplace(instance_key, static_cast<uint32_t>(instances_.size() + 1));
  uint32_t num_id = iit->second;
  if (new_instance) by_num_id_[num_id] = Instance{num_id, abstract_id};
  if (start) overrides_[num_id] = *start;
  paragraphs_[paragraph.id] = num_id;
}

std::optional<uint32_t> NumberingRegistry::num_id(std::string_view paragraph_id) const {
  auto it = paragraphs_.find(std::string(paragraph_id));
  if (it == paragraphs_.end()) return std::nullopt;
  return it->second;
}

void register_numbering_in_block(NumberingRegistry& registry, const udm::Block& block, int depth) {
  // Blocks nested deeper than the limit are not registered, so num_id has no answer for their
  // paragraphs.
  if (depth > udm::kMaxBlockDepth) return;
  if (const udm::Paragraph* p = block.paragraph()) {
    registry.define(*p);
    for (const udm::TextRun& run : p->runs)
      if (const auto* note = std::get_if<udm::content::Note>(&run.content))
        for (const udm::Block& b : note->blocks) register_numbering_in_block(registry, b, depth + 1);
  } else if (const udm::Table* t = block.table()) {
    for (const udm::TableRow& row : t->rows)
      for (const udm::TableCell& cell : row.cells)
        for (const udm::Block& b : cell.blocks) register_numbering_in_block(registry, b, depth + 1);
  }
}

std::optional<std::string> write_numbering_xml(const NumberingRegistry& registry) {
  if (registry.empty()) return std::nullopt;
  Xml x = Xml::with_declaration();
  x.open("w:numbering", {{"xmlns:w", "http://schemas.openxmlformats.org/wordprocessingml/2006/main"}});
  for (const auto& [id, def] : registry.definitions()) {
    x.open("w:abstractNum", {{"w:abstractNumId", num(id)}});
    x.empty("w:multiLevelType", {{"w:val", def.levels.size() > 1 ? "multilevel" : "singleLevel"}});
    for (const auto& [ilvl, list] : def.levels) {
      x.open("w:lvl", {{"w:ilvl", num(ilvl)}});
      x.empty("w:start", {{"w:val", "1"}});
      if (def.numbered) {
        x.empty("w:numFmt", {{"w:val", udm::numbering_format_name(list.format.value_or("")).first}});
        // Word counts placeholders from one: level 0 is written as %1, level 2 as %3.
        std::string placeholder = "%" + num(ilvl + 1);
        x.empty("w:lvlText",
                {{"w:val", udm::expand_numbering_expression(list.expression.value_or("^#."), placeholder)}});
      } else {
        x.empty("w:numFmt", {{"w:val", "bullet"}});
        x.empty("w:lvlText", {{"w:val", list.bullet.value_or("\u2022")}});
      }
      x.empty("w:lvlJc", {{"w:val", "left"}});
      // In twips: level 0 is indented by 720 with its marker at 360, level 2 by 2160 with its
      // marker at 1800.
      x.open("w:pPr").empty("w:ind", {{"w:left", num((ilvl + 1) * 720)}, {"w:hanging", "360"}}).close("w:pPr");
      x.close("w:lvl");
    }
    x.close("w:abstractNum");
  }
  // The schema wants every w:num after the last w:abstractNum, hence a second loop.
  for (const auto& [num_id, inst] : registry.instances()) {
    x.open("w:num", {{"w:numId", num(num_id)}});
    x.empty("w:abstractNumId", {{"w:val", num(inst.abstract_id)}});
    if (auto o = registry.overrides().find(num_id); o != registry.overrides().end()) {
      x.open("w:lvlOverride", {{"w:ilvl", num(o->second.level)}})
          .empty("w:startOverride", {{"w:val", num(start_number(o->second.start))}})
          .close("w:lvlOverride");
    }
    x.close("w:num");
  }
  x.close("w:numbering");
  return x.take();
}

}  // namespace docx
