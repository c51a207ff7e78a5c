/*
 * Turns story parts into document blocks. A part's text is parsed, its Story element is walked
 * through a StoryContext, and the result is a StoryPart holding the blocks, the embedded graphics
 * and the ids noted on the way. Body stories enter through load_story_blocks, which then looks for
 * frames in those blocks and puts the stories and pictures they show next to the host paragraph,
 * going on into tables, notes and further anchored stories. StorySources and the anchored_read set
 * are shared by the whole walk, so a story anchored in several places is placed once. Problems
 * become diagnostics, and the content concerned is left out.
 */
#include <algorithm>
#include <utility>

#include "../package_feed.h"
#include "idml/links.h"
#include "idml/package.h"
#include "idml/story.h"
#include "support/xml.h"

namespace idml {

using support::local_name;

// The file name gives the id: "Stories/Story_u1a.xml" becomes "u1a". The suffix and the prefix are
// stripped as often as they occur, so "Story_Story_u1a.xml.xml" gives "u1a" too. A name without
// them comes back unchanged.
std::string story_id_from_part_name(std::string_view part_name) {
  std::string_view s = part_name;
  if (size_t slash = s.rfind('/'); slash != std::string_view::npos) s.remove_prefix(slash + 1);
  while (s.ends_with(".xml")) s.remove_suffix(4);
  while (s.starts_with("Story_")) s.remove_prefix(6);
  return std::string(s);
}

namespace {

// A Story element without a namespace prefix.
bool is_plain_story(const pugi::xml_node& e) {
  return e.type() == pugi::node_element && std::string_view(e.name()) == "Story";
}

// Changes ASCII letters only and leaves other bytes as they are, so UTF-8 text is not damaged and
// the locale plays no part.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

std::optional<StoryPart> read_story_part(std::string_view text, std::string_view part_name, const udm::Document& document,
                                         ReadDiagnostics& diags, const udm::PropertyMap& ext,
                                         const DesignMapTables& designmap) {
  // Stories are seldom read twice: the text is let go (or parsed where it lies) and not used after.
  return read_story_part(parse_story_text(part_name, text), part_name, document, diags, ext, designmap);
}

std::optional<StoryPart> read_story_part(StoryXml part, std::string_view part_name, const udm::Document& document,
                                         ReadDiagnostics& diags, const udm::PropertyMap& ext,
                                         const DesignMapTables& designmap) {
  // The parse goes when the reading is done.
  return read_kept_story_part(part, part_name, document, diags, ext, designmap);
}

// Leaves `part` untouched, so a caller that keeps the parse can use it again. There is no result
// when the part has an oversized table, did not parse or holds no Story element; each of these is
// reported here. A story without content is not a failure: it gives a StoryPart with no blocks.
std::optional<StoryPart> read_kept_story_part(const StoryXml& part, std::string_view part_name,
                                              const udm::Document& document, ReadDiagnostics& diags,
                                              const udm::PropertyMap& ext, const DesignMapTables& designmap) {
  const std::string context(part_name);
  // Checked before the parse result, so that such a part ends in the refusal of the document and
  // not in a parse error.
  if (part.oversized_table) {
    diags.table_cells->refuse(*part.oversized_table, story_id_from_part_name(part_name));
    return std::nullopt;
  }
  const bool has_contents = part.has_contents;
  const support::ParsedXml& doc = part.parsed;
  if (!doc) {
    push_diag_string(diags.list, udm::Severity::Error, "IDML002",
                     "story XML could not be parsed: " + doc.error().message + "; story skipped", context);
    return std::nullopt;
  }
  pugi::xml_node root = (*doc)->document_element();
  pugi::xml_node story;
  // The Story is either the root itself or a direct child of it. Names are compared with their
  // prefix, so a packaging root such as <idPkg:Story> is not taken for the story, and its children
  // are searched instead.
  if (is_plain_story(root)) {
    story = root;
  } else {
    for (pugi::xml_node c = root.first_child(); c; c = c.next_sibling())
      if (is_plain_story(c)) {
        story = c;
        break;
      }
  }
  if (!story) {
    push_diag(diags.list, udm::Severity::Warning, "IDML005", "no <Story> element found; file skipped", context);
    return std::nullopt;
  }
  StoryPart out;
  auto self = support::attribute_value(story, "Self");
  out.id = self ? std::string(*self) : story_id_from_part_name(part_name);
  // A copy, so that the orientation added below stays with this story and does not reach others
  // read with the same `ext`.
  udm::PropertyMap story_ext = ext;
  for (pugi::xml_node c = story.first_child(); c; c = c.next_sibling()) {
    if (c.type() != pugi::node_element || std::string_view(c.name()) != "StoryPreference") continue;
    // Horizontal is the normal case and leaves neither an entry nor a message. The ext keeps the
    // value as written; only the message shows it in lower case. The first StoryPreference
    // decides, later ones are not looked at.
    if (auto o = support::attribute_value(c, "StoryOrientation"); o && *o != "Horizontal") {
      story_ext.insert("orientation", udm::PropertyValue(std::string(*o)));
      push_diag_string(diags.list, udm::Severity::Info, "IDML018",
                       "story " + out.id + " is written " + ascii_lower(*o) + " (StoryOrientation=" + std::string(*o) +
                           "); kept in block ext \"orientation\"",
                       context);
    }
    break;
  }
  // Searched from the root, not from the Story element, so graphics beside the story are reached
  // as well.
  if (has_contents) collect_embedded_graphics(root, out.embedded_graphics);
  // The story's id is passed twice: the second one is the place where read_table gives a cell's
  // id, when it sets up a context for the cell's content.
  StoryContext ctx(out.id, out.id, document, diags, std::move(story_ext), designmap);
  walk_story(ctx, story, nullptr, nullptr);
  out.recorded_story_ids = std::move(ctx.anchored_story_ids);
  // A vector that was moved from by assignment has no specified content; clearing makes it surely
  // empty before finish() is called.
  ctx.anchored_story_ids.clear();
  if (ctx.tracked_deletions)
    push_diag_string(diags.list, udm::Severity::Info, "IDML041",
                     "story " + out.id + ": " + std::to_string(ctx.tracked_deletions) + " tracked deletion(s) left out",
                     context);
  if (ctx.hidden_conditional_characters)
    push_diag_string(diags.list, udm::Severity::Info, "IDML042",
                     "story " + out.id + ": " + std::to_string(ctx.hidden_conditional_characters) +
                         " character(s) of hidden conditional text left out",
                     context);
  out.endnote_ranges = std::move(ctx.endnote_ranges);
  out.blocks = ctx.finish();
  // Only a note: the part is still returned, with its graphics and recorded ids.
  if (out.blocks.empty()) push_diag(diags.list, udm::Severity::Info, "IDML005", "story has no content", context);
  return out;
}

namespace {

// How deep tables nest in these blocks (0 without tables).
size_t table_depth(const std::vector<udm::Block>& blocks) {
  // Each table adds one to the deepest content of its cells: a table with a table in one of its
  // cells gives 2. A table whose rows have no cells adds nothing. Tables inside notes are not
  // looked for.
  size_t deepest = 0;
  for (const udm::Block& b : blocks)
    if (const udm::Table* t = b.table())
      for (const udm::TableRow& r : t->rows)
        for (const udm::TableCell& c : r.cells) deepest = std::max(deepest, 1 + table_depth(c.blocks));
  return deepest;
}

}  // namespace

namespace {

// read_anchored_stories with `base_ext` in one shared layer, which the ext of each anchored item
// lays its own entries over: a threaded story's list of frames is not copied per item.
void anchor_stories(std::vector<udm::Block>& blocks, StorySources& sources, const udm::PropertyMap& base_ext,
                    ReadDiagnostics& diags, std::vector<std::string>& in_progress,
                    std::set<std::string, std::less<>>& anchored_read, size_t depth) {
  // What one frame in a paragraph stands for. With `story` set, story_id names the story to read;
  // otherwise `picture` and self_id make an image block. at_start tells that no text comes before
  // the frame in its paragraph.
  struct AnchorItem {
    bool story = false;
    std::string story_id;
    udm::ImageRef picture;
    std::string self_id;
    std::string anchored_position;
    bool at_start = true;
  };
  // The blocks are gathered anew, each paragraph with the items anchored in it around it, so that
  // placing an item does not move the blocks after it.
  std::vector<udm::Block> out;
  out.reserve(blocks.size());
  for (udm::Block& block : blocks) {
    // What is anchored in a cell is placed among the blocks of that cell, so the table itself
    // moves over as one block. Each table level counts towards the depth limit like an anchored
    // story.
    if (udm::Table* t = block.table()) {
      for (udm::TableRow& r : t->rows)
        for (udm::TableCell& c : r.cells) anchor_stories(c.blocks, sources, base_ext, diags, in_progress, anchored_read, depth + 1);
      out.push_back(std::move(block));
      continue;
    }
    udm::Paragraph* p = block.paragraph();
    if (!p) {
      out.push_back(std::move(block));
      continue;
    }
    // Notes keep their anchored items inside their own blocks. The depth starts again at 0 here,
    // but in_progress goes along, so cycles through a note are still found and the nesting of
    // stories stays limited.
    for (udm::TextRun& run : p->runs)
      if (auto* note = std::get_if<udm::content::Note>(&run.content))
        anchor_stories(note->blocks, sources, base_ext, diags, in_progress, anchored_read, 0);
    std::vector<AnchorItem> items;
    bool text_seen = false;
    for (const udm::TextRun& run : p->runs) {
      const auto* frame = std::get_if<udm::content::Frame>(&run.content);
      if (!frame) {
        // Runs without text do not count, so several frames at the head of a paragraph are all at
        // its start. For the runs frame A, "abc", frame B the outcome is A, the paragraph, then B.
        if (!udm::run_content_text(run.content).empty()) text_seen = true;
        continue;
      }
      // A frame with both a story and a picture counts as a story; one with neither places
      // nothing.
      if (frame->story) {
        items.push_back({true, *frame->story, {}, frame->id, frame->anchored_position, !text_seen});
      } else if (frame->picture) {
        items.push_back({false, {}, *frame->picture, frame->id, frame->anchored_position, !text_seen});
      }
    }
    const std::string host_id = p->id;
    std::vector<udm::Block> after;
    for (AnchorItem& item : items) {
      udm::PropertyMap anchoring;
      anchoring.insert("anchored_in", udm::PropertyValue(host_id));
      anchoring.insert("anchor_position", udm::PropertyValue(item.anchored_position));
      // This ext is also the base for whatever is anchored inside the item, where the entries of
      // the inner anchoring are laid over these.
      udm::PropertyMap ext = base_ext;
      ext.overlay(anchoring);
      std::vector<udm::Block> placed;
      if (item.story) {
        const std::string& s = item.story_id;
        // This must come before the anchored_read check: an anchored story in progress is already
        // in that set, and would be passed over without the cycle warning. If A anchors B and B
        // anchors A, the second A is dropped here.
        if (std::find(in_progress.begin(), in_progress.end(), s) != in_progress.end()) {
          push_diag_string(diags.list, udm::Severity::Warning, "IDML007",
                           "anchored story " + s + " is anchored inside itself; cycle broken");
          continue;
        }
        // A story is read and placed once, where it is first anchored: the other frames that
        // show it are the rest of its thread (or copies of the same anchoring).
        if (anchored_read.contains(s)) continue;
        auto over_limit = [&] {
          push_diag_string(diags.list, udm::Severity::Warning, "IDML007",
                           "anchored story " + s + " exceeds the anchoring limit; skipped");
        };
        // Three limits, tested before the file is touched: the reads made through `sources` in
        // all, the chain of stories open now (the body story is one of them), and the depth of
        // this walk with its tables.
        if (sources.anchored_reads >= kMaxAnchoredReads || in_progress.size() >= kMaxAnchoringDepth ||
            depth + 1 > kMaxAnchoringDepth) {
          over_limit();
          continue;
        }
        auto file = sources.story_files.find(s);
        if (file == sources.story_files.end()) {
          push_diag_string(diags.list, udm::Severity::Warning, "IDML001",
                           "anchored story " + s + " is not listed in designmap.xml; skipped");
          continue;
        }
        auto text = read_story_xml(sources.parts, file->second);
        // The first test catches a failed read, the second a part that is not there. Neither uses
        // up a read or marks the story, so another frame showing it reports the problem again.
        if (!text || !*text) {
          push_diag_string(diags.list, udm::Severity::Warning, "IDML001",
                           "anchored story file " + file->second + " is missing or unreadable; skipped", file->second);
          continue;
        }
        // Counted and marked before the parse, so a story that turns out unusable is not read
        // again for its other frames, and still counts towards the limit.
        ++sources.anchored_reads;
        anchored_read.insert(s);
        auto part = read_story_part(std::move(**text), file->second, sources.document, diags, ext, sources.designmap);
        if (!part) continue;
        // Kept by part name and stored before the depth test, so the graphics stay even when the
        // blocks are given up.
        sources.embedded.insert_or_assign(file->second, std::move(part->embedded_graphics));
        // The depth of the whole walk, anchored stories and the tables around and inside them
        // together, stays within the limit.
        if (depth + 1 + table_depth(part->blocks) > kMaxAnchoringDepth) {
          over_limit();
          continue;
        }
        // in_progress is the path from the body story down to this one. The push and the pop
        // enclose the recursion with no exit between them; a name left behind would make later
        // anchorings look like cycles.
        in_progress.push_back(s);
        if (!part->blocks.empty()) anchor_stories(part->blocks, sources, ext, diags, in_progress, anchored_read, depth + 1);
        in_progress.pop_back();
        placed = std::move(part->blocks);
      } else {
        udm::ImageBlock b;
        b.image = std::move(item.picture);
        b.name = item.self_id;
        b.meta.ext = std::move(ext);
        placed.emplace_back(std::move(b));
      }
      // Items of one side keep their order in the paragraph, since both lists are only added to at
      // the end.
      std::vector<udm::Block>& target = item.at_start ? out : after;
      target.insert(target.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
    }
    out.push_back(std::move(block));
    out.insert(out.end(), std::make_move_iterator(after.begin()), std::make_move_iterator(after.end()));
  }
  blocks = std::move(out);
}

}  // namespace

// On entry in_progress should hold the id of the story the blocks come from, as
// anchor_loaded_story arranges. Without it a story anchored in itself would be read once more
// before the cycle is noticed.
void read_anchored_stories(std::vector<udm::Block>& blocks, StorySources& sources, const udm::PropertyMap& base_ext,
                           ReadDiagnostics& diags, std::vector<std::string>& in_progress,
                           std::set<std::string, std::less<>>& anchored_read, size_t depth) {
  const udm::PropertyMap shared =
      udm::PropertyMap::from_entries(udm::PropertyMap::Storage(base_ext.begin(), base_ext.end()));
  anchor_stories(blocks, sources, shared, diags, in_progress, anchored_read, depth);
}

namespace {

// A story read for the body: its embedded graphics kept, the stories anchored in it read.
std::vector<udm::Block> anchor_loaded_story(std::optional<StoryPart> part, StorySources& sources,
                                            std::string_view part_name, const udm::PropertyMap& ext,
                                            ReadDiagnostics& diags, std::set<std::string, std::less<>>& anchored_read) {
  // The reason for a missing part has already been reported by the reader, so nothing is added
  // here.
  if (!part) return {};
  sources.embedded.insert_or_assign(std::string(part_name), std::move(part->embedded_graphics));
  std::vector<std::string> in_progress{part->id};
  read_anchored_stories(part->blocks, sources, ext, diags, in_progress, anchored_read);
  // The move has to be written out: a member of the parameter is not moved from by a plain return,
  // and all blocks would be copied.
  return std::move(part->blocks);
}

}  // namespace

// Reads the part from the package. A read error is reported as an error and an absent part as a
// warning; both give an empty list, so the caller can go on with the next story.
std::vector<udm::Block> load_story_blocks(StorySources& sources, std::string_view part_name, const udm::PropertyMap& ext,
                                          ReadDiagnostics& diags, std::set<std::string, std::less<>>& anchored_read) {
  auto text = read_story_xml(sources.parts, part_name);
  if (!text) {
    push_diag_string(diags.list, udm::Severity::Error, "IDML002", text.error().display(), std::string(part_name));
    return {};
  }
  if (!*text) {
    push_diag_string(diags.list, udm::Severity::Warning, "IDML001",
                     "story file " + std::string(part_name) + " listed in designmap.xml is missing; skipped",
                     std::string(part_name));
    return {};
  }
  // The parse goes before the anchored stories are read.
  auto part = read_story_part(std::move(**text), part_name, sources.document, diags, ext, sources.designmap);
  return anchor_loaded_story(std::move(part), sources, part_name, ext, diags, anchored_read);
}

// For a story that is already parsed: no file is read for it, and the parse stays with the caller.
// Stories anchored in it are still read from the package.
std::vector<udm::Block> load_story_blocks(StorySources& sources, std::string_view part_name, const StoryXml& story,
                                          const udm::PropertyMap& ext, ReadDiagnostics& diags,
                                          std::set<std::string, std::less<>>& anchored_read) {
  return anchor_loaded_story(read_kept_story_part(story, part_name, sources.document, diags, ext, sources.designmap),
                             sources, part_name, ext, diags, anchored_read);
}

}  // namespace idml
