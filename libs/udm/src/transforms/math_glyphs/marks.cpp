// Marks of zero advance that a math font draws over a neighbouring run's text: accents over
// following text, back accents and overbars over preceding text, and decorations drawn to the
// left of the pen. Each is moved onto the characters it covers as an Accent or Overbar node.
#include "../common.h"
#include "udm/transforms/math_glyphs.h"

namespace udm {

using transforms::is_text_run;
using transforms::run_text;

namespace {

using Runs = std::vector<TextRun>;

// Only the first character is decoded, so the answer says nothing of the rest of the text; an
// empty text answers false.
bool starts_alphanumeric(std::string_view text) {
  size_t pos = 0;
  return !text.empty() && support::is_alphanumeric(support::decode_utf8(text, pos));
}

// Counts decoded characters, not bytes. accents_over_following subtracts the result from the
// number of characters the accent still has to cover.
uint64_t non_blank_count(std::string_view text) {
  uint64_t n = 0;
  for (size_t pos = 0; pos < text.size();)
    if (!transforms::is_ws(support::decode_utf8(text, pos))) ++n;
  return n;
}

// The node is taken by value and moved into a one-node body. Wrapping adds a nesting level, so the
// depth is dealt with on the body before it goes under the accent.
MathNode wrapped_accent(std::string chr, MathNode node) {
  MathNodes body{std::move(node)};
  transforms::flatten_if_too_deep(body);
  return math::Accent{std::move(chr), std::move(body)};
}
MathNode wrapped_overbar(MathNode node) {
  MathNodes body{std::move(node)};
  transforms::flatten_if_too_deep(body);
  return math::Overbar{std::move(body)};
}

// Replaces nodes[at] by the pieces, leaving out empty texts.
void splice(MathNodes& nodes, size_t at, const std::string& head, MathNode marked, const std::string& tail) {
  MathNodes pieces;
  if (!head.empty()) pieces.push_back(MathNode::text(head));
  pieces.push_back(std::move(marked));
  if (!tail.empty()) pieces.push_back(MathNode::text(tail));
  // The pieces are complete before the old node is erased, because the new nodes take its place
  // from the same index. Pointers and references into `nodes` do not survive this call.
  nodes.erase(nodes.begin() + static_cast<std::ptrdiff_t>(at));
  nodes.insert(nodes.begin() + static_cast<std::ptrdiff_t>(at), std::make_move_iterator(pieces.begin()),
               std::make_move_iterator(pieces.end()));
}

// A paragraph's runs while a pass walks them from the last to the first: the runs before the
// current one stay in `head`, the runs after it, already done, in `done` with the nearest last.
// Removing or inserting next to the current run then moves only the runs in between, not the
// rest of the paragraph.
struct BackwardWalk {
  // The run nearest before the current one is at the back, so the loops pop from there and look at
  // back() for the preceding run.
  Runs head;
  // Holds the runs in reverse document order, so place p after the current run is index size - 1 -
  // p; with three done runs, p = 0 is index 2.
  Runs done;

  // Takes the paragraph's runs away, so the paragraph has no usable runs until close() hands them
  // back. A pass must not return between the two.
  explicit BackwardWalk(Runs& runs) : head(std::move(runs)) {}
  // The run p places after the current one.
  TextRun& after(size_t p) { return done[done.size() - 1 - p]; }
  bool has_after(size_t p) const { return p < done.size(); }
  // Runs farther away than p move one place nearer and the nearer ones keep their places, so
  // several erasures have to go from the farthest to the nearest.
  void erase_after(size_t p) { done.erase(done.begin() + static_cast<std::ptrdiff_t>(done.size() - 1 - p)); }
  // Inserts `run` right after the run p places after the current one.
  void insert_after(size_t p, TextRun run) {
    // Because the order is reversed, inserting in front of the run at place p in `done` puts the
    // new run behind it in the document: with B, C stored as [C, B], p = 0 gives [C, X, B], read
    // back as B, X, C.
    done.insert(done.begin() + static_cast<std::ptrdiff_t>(done.size() - 1 - p), std::move(run));
  }
  void keep(TextRun&& current) { done.push_back(std::move(current)); }
  // A mark's run goes to the done runs unless it is left empty.
  void finish(TextRun&& mark) {
    if (!transforms::is_removable_mark_run(mark)) done.push_back(std::move(mark));
  }
  // Reading `done` backwards restores document order. Runs still in `head` would be lost, so the
  // passes loop until it is empty.
  void close(Runs& runs) { runs.assign(std::make_move_iterator(done.rbegin()), std::make_move_iterator(done.rend())); }
};

// For each mark, walks forward over the done runs and collects the text the accent reaches,
// possibly from several runs, then joins it in the first of them under one Accent node. If an
// equation comes before any coverable text, a single node of that equation takes the accent
// instead.
void accents_over_following(Paragraph& paragraph, std::vector<TransformNote>& notes) {
  auto none_after = [&] {
    push_transform_note(notes, {"GLYPH006", "accent glyph without following text in paragraph " + paragraph.id +
                                                "; the mark is dropped"});
  };
  // What is left outside is reported only when it goes on with a letter or digit, where the
  // estimated extent may have cut through a word or number. A rest that starts with a blank or
  // punctuation gives no note.
  auto outside = [&](const std::string& covered, const std::string& rest) {
    if (!rest.empty() && starts_alphanumeric(rest))
      push_transform_note(notes, {"GLYPH005", "accent covers " + covered + "; extent estimated from the mark length, " +
                                                  rest + " left outside"});
  };
  BackwardWalk walk(paragraph.runs);
  while (!walk.head.empty()) {
    TextRun current = std::move(walk.head.back());
    walk.head.pop_back();
    // The key is removed even when its value turns out not to be a number; such a run is then kept
    // without becoming a mark.
    auto em = transforms::number_of(take_attr(current.attrs, transforms::kAccentEm));
    if (!em) {
      walk.keep(std::move(current));
      continue;
    }
    std::string chr = transforms::text_of(take_attr(current.attrs, transforms::kAccentChr));
    uint64_t n = transforms::chars_for_width(*em);

    // One record for each run that gives characters to the accent, nearest first.
    struct Record {
      TextSplit split;
      size_t at;  // places after the mark
    };
    std::vector<Record> records;
    // Set only when an equation is met before any text was collected. Once there are records, an
    // equation just ends the reach.
    std::optional<size_t> node_run;
    for (size_t p = 0; walk.has_after(p) && is_text_run(walk.after(p)); ++p) {
      TextRun& run = walk.after(p);
      if (!run.math.empty()) {
        if (records.empty()) node_run = p;
        break;
      }
      TextSplit split = split_head_by_count(*run_text(run), n);
      if (split.middle.empty()) {
        // Runs with nothing to cover are stepped over while the accent still looks for its first
        // character, but end the reach once it has some.
        if (records.empty()) continue;
        break;
      }
      uint64_t taken = non_blank_count(split.middle);
      // The accent goes on into the next run only if this one has nothing but blanks left and
      // characters are still owed. With n = 3, a run "ab" takes 2 and the next run is asked for 1.
      // This is worked out before `split` is moved into the record, and taken < n keeps the
      // subtraction below from wrapping around.
      bool go_on = transforms::all_white_space(split.last) && taken < n;
      records.push_back({std::move(split), p});
      if (!go_on) break;
      n -= taken;
    }

    if (node_run) {
      MathNodes& nodes = walk.after(*node_run).math;
      size_t at = 0;
      // Blank text nodes at the start of the equation are passed over; the accent belongs to the
      // first node that shows something.
      while (at < nodes.size()) {
        const auto* t = std::get_if<math::Text>(&nodes[at].node);
        if (!t || !transforms::all_white_space(t->text)) break;
        ++at;
      }
      if (at == nodes.size()) {
        none_after();
      } else if (const auto* t = std::get_if<math::Text>(&nodes[at].node)) {
        // The reach ends with this text node, even if it holds fewer than n characters.
        TextSplit split = split_head_by_count(t->text, n);
        outside(split.middle, split.last);
        splice(nodes, at, split.first, math::Accent{chr, {MathNode::text(split.middle)}}, split.last);
      } else {
        // A structure cannot be divided by character count, so the whole node goes under the
        // accent whatever n is.
        nodes[at] = wrapped_accent(chr, std::move(nodes[at]));
      }
    } else if (records.empty()) {
      none_after();
    } else {
      std::string joined;
      for (const Record& r : records) joined += r.split.middle;
      outside(joined, records.back().split.last);
      // From the farthest record back, so that the nearer ones keep their places.
      for (size_t r = records.size(); r-- > 1;) {
        // A farther run whose text was used up disappears; otherwise it keeps only what the accent
        // did not cover. The covered part moves to the first run through `joined`.
        if (records[r].split.last.empty())
          walk.erase_after(records[r].at);
        else
          *run_text(walk.after(records[r].at)) = records[r].split.last;
      }
      // Still the right place, since the loop above erased only runs farther away.
      const size_t p0 = records.front().at;
      TextRun& first = walk.after(p0);
      // Copied before the run is rewritten, so that an uncovered rest can go on with the same
      // attributes in a run of its own.
      TextRun copy = first;
      const std::string& head = records.front().split.first;
      *run_text(first) = head + joined;
      // The equation is rebuilt to spell the same characters as the run's text: the uncovered
      // head, then the accented part.
      first.math.clear();
      if (!head.empty()) first.math.push_back(MathNode::text(head));
      first.math.push_back(math::Accent{chr, {MathNode::text(joined)}});
      // With several records the first run's rest can only be blank, or the walk would not have
      // gone on, and it is not put back. The insertion may move the elements of `done`, so `first`
      // must not be used after it.
      if (records.size() == 1 && !records.front().split.last.empty()) {
        *run_text(copy) = records.front().split.last;
        copy.math.clear();
        walk.insert_after(p0, std::move(copy));
      }
    }
    walk.finish(std::move(current));
  }
  walk.close(paragraph.runs);
}

// Unlike the pass over following text, this one looks only at the run directly before the mark
// and, if that holds an equation, only at its last node. That run is still in `head`, so it is
// changed in place and visited as the current run afterwards.
void accents_over_preceding(Paragraph& paragraph, std::vector<TransformNote>& notes) {
  auto none_before = [&] {
    push_transform_note(notes, {"GLYPH006", "accent glyph without preceding text in paragraph " + paragraph.id +
                                                "; the mark is dropped"});
  };
  BackwardWalk walk(paragraph.runs);
  while (!walk.head.empty()) {
    TextRun current = std::move(walk.head.back());
    walk.head.pop_back();
    auto value = transforms::number_of(take_attr(current.attrs, transforms::kBackAccN));
    if (!value) {
      walk.keep(std::move(current));
      continue;
    }
    std::string chr = transforms::text_of(take_attr(current.attrs, transforms::kBackAccChr));
    // Values below 1, and NaN, give 0. The cap at 1e9 comes before the cast because converting a
    // double too large for the integer type is undefined.
    uint64_t n = *value >= 1 ? static_cast<uint64_t>(std::min(*value, 1e9)) : 0;
    std::optional<TextRun> inserted;  // goes between the previous run and the mark
    if (walk.head.empty() || !is_text_run(walk.head.back())) {
      none_before();
    } else if (TextRun& prev = walk.head.back(); prev.math.empty()) {
      TextSplit split = split_tail_by_count(*run_text(prev), n);
      if (split.middle.empty()) {
        none_before();
      } else {
        // The covered tail becomes an equation run with the same attributes, while the uncovered
        // start stays plain text. If the split gives first "ab" and middle "c", `prev` keeps "ab"
        // and a new run holds "c" under the accent.
        TextRun copy = prev;
        *run_text(copy) = split.middle + split.last;
        copy.math = {math::Accent{chr, {MathNode::text(split.middle)}}};
        if (!split.last.empty()) copy.math.push_back(MathNode::text(split.last));
        // With nothing left in front, the accented run replaces the previous one and no run is
        // added.
        if (split.first.empty()) {
          prev = std::move(copy);
        } else {
          *run_text(prev) = split.first;
          inserted = std::move(copy);
        }
      }
    } else if (const auto* t = std::get_if<math::Text>(&prev.math.back().node)) {
      TextSplit split = split_tail_by_count(t->text, n);
      if (split.middle.empty()) {
        none_before();
      } else {
        // `t` points into the node removed here, so from now on only the strings in `split` are
        // used. The run's plain text needs no change, as the same characters are only regrouped.
        prev.math.pop_back();
        push_math_text(prev.math, split.first);
        prev.math.push_back(math::Accent{chr, {MathNode::text(split.middle)}});
        if (!split.last.empty()) prev.math.push_back(MathNode::text(split.last));
      }
    } else {
      // As with following text, a structure takes the accent as a whole and the count is not used.
      prev.math.back() = wrapped_accent(chr, std::move(prev.math.back()));
    }
    walk.finish(std::move(current));
    // `done` is in reverse order, so pushing the new run after the mark puts it before the mark in
    // the document, right behind the run it was split from.
    if (inserted) walk.done.push_back(std::move(*inserted));
  }
  walk.close(paragraph.runs);
}

// Works like accents_over_preceding but measures the reach by the bar's width instead of a
// character count. The covered part stays in the same run, so no run is ever split off.
void overbars_over_preceding(Paragraph& paragraph, std::vector<TransformNote>& notes) {
  auto none_before = [&] {
    push_transform_note(notes, {"GLYPH006", "overbar glyph without preceding text; the line is dropped"});
  };
  BackwardWalk walk(paragraph.runs);
  while (!walk.head.empty()) {
    TextRun current = std::move(walk.head.back());
    walk.head.pop_back();
    auto w = transforms::number_of(take_attr(current.attrs, transforms::kOverbarEm));
    if (!w) {
      walk.keep(std::move(current));
      continue;
    }
    if (walk.head.empty() || !is_text_run(walk.head.back())) {
      none_before();
    } else {
      TextRun& prev = walk.head.back();
      // The work is done on a copy, so the previous run stays as it was if the bar finds nothing
      // to cover. A run without an equation is treated as one text node.
      MathNodes nodes = prev.math;
      if (nodes.empty() && !run_text(prev)->empty()) nodes.push_back(MathNode::text(*run_text(prev)));
      bool placed = false;
      if (!nodes.empty()) {
        if (const auto* t = std::get_if<math::Text>(&nodes.back().node)) {
          TextSplit split = split_tail_by_width(t->text, *w);
          if (!split.middle.empty()) {
            // Any uncovered start is reported here, without the letter or digit test the accents
            // over following text use.
            if (!split.first.empty())
              push_transform_note(
                  notes, {"GLYPH005", "overbar covers " + split.middle + "; extent estimated from the bar length, " +
                                          split.first + " left outside"});
            // The text node is replaced by up to three nodes: the uncovered start, the barred part
            // and the tail. `t` is no longer valid afterwards.
            splice(nodes, nodes.size() - 1, split.first, math::Overbar{{MathNode::text(split.middle)}}, split.last);
            placed = true;
          }
        } else {
          nodes.back() = wrapped_overbar(std::move(nodes.back()));
          placed = true;
        }
      }
      if (placed)
        prev.math = transforms::all_text_nodes(nodes) ? MathNodes{} : std::move(nodes);
      else
        none_before();
    }
    walk.finish(std::move(current));
  }
  walk.close(paragraph.runs);
}

}  // namespace

// The passes run one after the other on the same paragraph, so a later one sees the nodes an
// earlier one made: an overbar whose preceding run now ends in an Accent node wraps that node
// whole.
void place_marks(Paragraph& paragraph, std::vector<TransformNote>& notes) {
  // Each pass walks every run of the paragraph (and takes its key from every run's attributes):
  // one whose mark no run holds would give the runs back as they were.
  auto held = [&](std::string_view key) {
    // Looks only for the key, not for a usable value, and is asked anew before each pass.
    return std::any_of(paragraph.runs.begin(), paragraph.runs.end(), [&](const TextRun& r) { return r.attrs.contains(key); });
  };
  if (held(transforms::kAccentEm)) accents_over_following(paragraph, notes);
  if (held(transforms::kBackAccN)) accents_over_preceding(paragraph, notes);
  if (held(transforms::kOverbarEm)) overbars_over_preceding(paragraph, notes);
}

// ---- left decorations -------------------------------------------------------------------------

namespace {

// One step of the leftward walk over the paragraph: a single character of plain text, a whole
// equation run that cannot be divided, or a run without text that nothing may reach across.
struct Slot {
  enum class Kind { Char, Run, Barrier } kind;
  size_t run;
  size_t begin = 0, end = 0;  // Char: the character's bytes in the run's text
  double width = 0;
  // Set only for Char slots; an equation run never counts as white space.
  bool space = false;
};

struct Decoration {
  size_t run;
  // The number of slots before the mark's run, which is also the index of that run's own first
  // slot if it has any.
  size_t first_slot;
  // In the units of the run's font size: the em value times size and horizontal scale.
  double width;
  // An empty mark stands for an overbar.
  std::string mark;
};

// Marks whose covered ranges overlap and are drawn as one. start == end means that nothing was
// found to cover, and the marks are only removed.
struct Group {
  std::string mark;
  std::vector<size_t> decorations;  // indices into the decoration list
  size_t start = 0, end = 0;        // covered slots [start, end)
};

// Attributes are only read while the marks are collected, so the keys have to be taken off the
// runs that are written back.
TextRun without_deco_keys(TextRun run) {
  run.attrs.remove(transforms::kLeftDecoEm);
  run.attrs.remove(transforms::kLeftDecoChr);
  return run;
}

}  // namespace

// Lays the paragraph out as slots, finds the slots to the left of each mark that its width covers,
// joins overlapping marks, then replaces the affected runs in one rebuild. `metrics` must match
// the runs one to one, or nothing is done. It is not updated, so its indices may no longer fit the
// runs afterwards.
void attach_decorations(Paragraph& paragraph, const std::vector<RunMetrics>& metrics,
                        std::vector<TransformNote>& notes) {
  Runs& runs = paragraph.runs;
  if (metrics.size() != runs.size()) return;
  std::vector<Slot> slots;
  std::vector<Decoration> decorations;
  for (size_t r = 0; r < runs.size(); ++r) {
    const TextRun& run = runs[r];
    // Recorded before the run's own slots are pushed, so a mark covers only what stands before its
    // run, not text inside it.
    if (auto em = transforms::number_of(run.attrs.get(transforms::kLeftDecoEm))) {
      const PropertyValue* chr = run.attrs.get(transforms::kLeftDecoChr);
      decorations.push_back({r, slots.size(), *em * metrics[r].size * metrics[r].hscale,
                             chr && chr->is_string() ? *chr->as_string() : std::string()});
    }
    const std::string* text = run_text(run);
    if (!text) {
      slots.push_back({Slot::Kind::Barrier, r});
    } else if (!run.math.empty()) {
      slots.push_back({Slot::Kind::Run, r, 0, 0, run_width(run, metrics[r]).value_or(0)});
    } else {
      for (const transforms::Char& ch : transforms::chars_of(*text))
        slots.push_back(
            {Slot::Kind::Char, r, ch.begin, ch.end, glyph_advance(metrics[r], ch.c), transforms::is_ws(ch.c)});
    }
  }
  // Keeps a mark from passing over white space that begins another mark's run.
  auto is_deco_start = [&](size_t slot, size_t self) {
    for (size_t d = 0; d < decorations.size(); ++d)
      if (d != self && decorations[d].run != decorations[self].run && decorations[d].first_slot == slot) return true;
    return false;
  };

  std::vector<Group> groups;
  for (size_t d = 0; d < decorations.size(); ++d) {
    const Decoration& deco = decorations[d];
    // A tenth of the font size, allowed on top of the mark's width.
    const double tolerance = metrics[deco.run].size / 10;
    std::optional<size_t> start, end;
    size_t pos = deco.first_slot;
    // White space right before the mark is passed over, up to the first slot of another decoration.
    while (pos > 0 && slots[pos - 1].space && !is_deco_start(pos - 1, d)) --pos;
    if (pos > 0) {
      double taken = 0;
      size_t at = pos;
      while (at > 0) {
        const Slot& s = slots[at - 1];
        bool coverable = s.kind != Slot::Kind::Barrier && (s.space || metrics[s.run].family);
        if (!coverable) break;
        // The first slot is taken whatever its width; a further one only if its middle lies within
        // the width plus tolerance. With size 10, width 10 and characters 5 wide, the second
        // passes (5 + 2.5 <= 11) and the third does not (10 + 2.5 > 11), so two are covered.
        if (at != pos && taken + s.width / 2 > deco.width + tolerance) break;
        taken += s.width;
        --at;
      }
      while (at < pos && slots[at].space) ++at;
      // Leading blanks were just given back, so a walk that met only blanks ends with at == pos
      // and leaves the mark without a start.
      if (at < pos) start = at, end = pos;
    }
    if (!start) {
      push_transform_note(notes, {"GLYPH006", "decoration glyph without preceding text in paragraph " + paragraph.id +
                                                  "; the mark is dropped"});
      // The empty group is still recorded so that the mark's run gets cleaned up below. It also
      // keeps the next mark from joining the group before it.
      groups.push_back({deco.mark, {d}, 0, 0});
      continue;
    }
    static constexpr std::string_view kArc = "\u2322";
    if (!groups.empty()) {
      Group& prev = groups.back();
      // Ranges must really overlap: [2,5) and [4,8) join to [2,8), while [2,5) and [5,8) stay
      // apart. An arc joins only with arcs.
      if (prev.start != prev.end && *start < prev.end && ((prev.mark == kArc) == (deco.mark == kArc))) {
        prev.start = std::min(prev.start, *start);
        prev.end = std::max(prev.end, *end);
        prev.decorations.push_back(d);
        // An overbar joined with a named mark takes that mark, so the group becomes an accent.
        if (prev.mark.empty()) prev.mark = deco.mark;
        continue;
      }
    }
    groups.push_back({deco.mark, {d}, *start, *end});
  }

  // Applied from the last. A group whose runs a later group already replaced (overlapping marks
  // that do not join) loses its mark like a group with nothing to cover. The edits are collected
  // first and the paragraph rebuilt once.
  struct Edit {
    size_t from, to;  // runs replaced, both included
    Runs replacing;
  };
  std::vector<Edit> edits;
  // The first run index replaced by the groups handled so far. Working from the last group,
  // everything from this index on may already be claimed.
  std::optional<size_t> replaced_from;
  for (size_t g = groups.size(); g-- > 0;) {
    const Group& group = groups[g];
    size_t last_deco = decorations[group.decorations.back()].run;
    if (group.start == group.end || (replaced_from && last_deco >= *replaced_from)) {
      for (size_t d = group.decorations.size(); d-- > 0;) {
        size_t r = decorations[group.decorations[d]].run;
        if (replaced_from && r >= *replaced_from) continue;  // already gone
        TextRun kept = without_deco_keys(runs[r]);
        Runs replacing;
        // A run with nothing left gets an empty replacement, which deletes it.
        if (!transforms::is_removable_mark_run(kept)) replacing.push_back(std::move(kept));
        edits.push_back({r, r, std::move(replacing)});
      }
      continue;
    }
    MathNodes body;
    for (size_t s = group.start; s < group.end; ++s) {
      const Slot& slot = slots[s];
      if (slot.kind == Slot::Kind::Char) {
        push_math_text(body, run_text(runs[slot.run])->substr(slot.begin, slot.end - slot.begin));
      } else {
        // This is a Run slot: the walk stops at barriers, so none lies inside a group.
        for (const MathNode& n : runs[slot.run].math) {
          if (const auto* t = std::get_if<math::Text>(&n.node))
            push_math_text(body, t->text);
          else
            body.push_back(n);
        }
      }
    }
    transforms::flatten_if_too_deep(body);
    MathNode node = group.mark.empty() ? MathNode(math::Overbar{std::move(body)})
                                       : MathNode(math::Accent{group.mark, std::move(body)});
    const Slot& first = slots[group.start];
    const Slot& last = slots[group.end - 1];
    Runs replacing;
    // The group starts inside a run, so the text before it is split off into a run of its own.
    if (first.kind == Slot::Kind::Char && first.begin > 0) {
      TextRun before = runs[first.run];
      *run_text(before) = run_text(before)->substr(0, first.begin);
      replacing.push_back(std::move(before));
    }
    // The equation takes the attributes of the first covered run, even when it spans several, and
    // its text is the label of the new node.
    TextRun eq = without_deco_keys(runs[first.run]);
    eq.math = {std::move(node)};
    eq.content = content::Text{nodes_label(eq.math)};
    replacing.push_back(std::move(eq));
    if (last.kind == Slot::Kind::Char && last.run != last_deco && last.end < run_text(runs[last.run])->size()) {
      TextRun after = without_deco_keys(runs[last.run]);
      *run_text(after) = run_text(after)->substr(last.end);
      replacing.push_back(std::move(after));
    }
    // Runs between the covered text and the last mark keep their text; the group's marks go.
    std::vector<size_t> deco_runs;
    // Decorations were listed in run order, so these indices ascend, as the binary search below
    // requires.
    for (size_t d : group.decorations) deco_runs.push_back(decorations[d].run);
    for (size_t r = last.run + 1; r <= last_deco; ++r) {
      const std::string* t = run_text(runs[r]);
      if (std::binary_search(deco_runs.begin(), deco_runs.end(), r) || !t || t->empty()) continue;
      replacing.push_back(without_deco_keys(runs[r]));
    }
    edits.push_back({first.run, last_deco, std::move(replacing)});
    replaced_from = first.run;
  }
  if (edits.empty()) return;
  // Edits were collected from the back, and the rebuild needs them ascending. Their ranges do not
  // overlap, since a group that reaches into replaced runs was turned away above.
  std::sort(edits.begin(), edits.end(), [](const Edit& a, const Edit& b) { return a.from < b.from; });
  Runs out;
  out.reserve(runs.size());
  size_t next = 0;
  for (Edit& e : edits) {
    // Runs between edits are moved over unchanged; `next` then jumps past the replaced range,
    // whose last run is included.
    for (; next < e.from; ++next) out.push_back(std::move(runs[next]));
    for (TextRun& r : e.replacing) out.push_back(std::move(r));
    next = e.to + 1;
  }
  for (; next < runs.size(); ++next) out.push_back(std::move(runs[next]));
  runs = std::move(out);
}

}  // namespace udm
