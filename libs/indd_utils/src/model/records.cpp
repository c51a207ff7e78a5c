/*
 * Decodes record chunks of a document database into the model's plain structs. Objects are picked
 * by class code or from stored uid lists, a chunk is fetched by uid and number, and an
 * ObjectCursor walks it in stored order, ignored fields included. Helpers in the unnamed namespace
 * parse single records and return errors; the readers after them often turn a bad record into a
 * warning and carry on with the next. read_indd_document_records runs the readers in sequence and
 * fills the InddDocument; in a few of its steps a failed fetch ends the whole read.
 */
#include "indd/model/records.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "indd/model/reader.h"
#include "try.h"

namespace indd {
namespace {

// Uid of the object that holds the document-wide chunks read here: version history, users, labels,
// the section and article lists, the root id table and the link source ids.
constexpr uint32_t kRoot = 1;

std::unexpected<InddError> fail(std::string message) { return std::unexpected(InddError::corrupt(std::move(message))); }

// Builds the shared warning text, such as "article 42 left out: " followed by the error's own
// display text.
std::string left_out(const std::string& what, uint32_t uid, const InddError& error) {
  return what + " " + std::to_string(uid) + " left out: " + error.display();
}

// Linear scan that keeps the class table's order and does not sort; callers that promise uid order
// sort the result themselves.
std::vector<uint32_t> uids_of_class(const ReaderContext& context, uint32_t class_code) {
  std::vector<uint32_t> uids;
  for (const auto& [uid, c] : context.database().class_table)
    if (c == class_code) uids.push_back(uid);
  return uids;
}

// A flag byte and a string: the name, "$ID/" in front when the byte is 1.
Read<std::pair<bool, std::string>> flagged(ObjectCursor& c) {
  // Just the value 1 sets the flag. Any other byte, 2 for instance, is read without error and
  // counts as false.
  QM_TRY(flag, c.read_u8());
  QM_TRY(text, c.read_string());
  return std::pair{*flag == 1, std::move(*text)};
}

// Folds the flag back into the text: (true, "Default") gives "$ID/Default", (false, "Default")
// stays "Default".
std::string id_name(const std::pair<bool, std::string>& name) { return name.first ? "$ID/" + name.second : name.second; }

// Reads one entry of variable length. Fields that are not kept still have to be read or skipped at
// their exact width, because the next entry starts where this one stops and nothing marks the
// boundary.
Read<InddTocStyleEntry> read_toc_entry(ObjectCursor& c) {
  InddTocStyleEntry e;
  QM_TRY(name, flagged(c));
  e.built_in_name = name->first;
  e.name = std::move(name->second);
  // This second flagged string is dropped, but it must be read: its length varies and the format
  // field starts right behind it.
  QM_TRY(ignored, flagged(c));
  QM_TRY(format, c.read_u32());
  e.format_style = *format;
  QM_TRY(level, c.read_u16());
  e.level = *level;
  QM_TRY(skip1, c.skip(2));
  QM_TRY(position, c.read_u16());
  e.page_number_position = *position;
  QM_TRY(page_style, c.read_u32());
  e.page_number_style = *page_style;
  QM_TRY(separator, read_counted_text(c));
  e.separator = std::move(*separator);
  QM_TRY(separator_style, c.read_u32());
  e.separator_style = *separator_style;
  QM_TRY(skip2, c.skip(2));
  QM_TRY(dropped, read_counted_text(c));
  QM_TRY(skip3, c.skip(2));
  return e;
}

// Expects the cursor where read_toc_style leaves it, on the entry count. The entries must use up
// the chunk: a count that is too high runs out of data inside read_toc_entry, one that is too low
// leaves bytes and fails at the end.
Read<std::vector<InddTocStyleEntry>> read_indd_toc_entries(ObjectCursor& c) {
  QM_TRY(count, c.read_u16());
  std::vector<InddTocStyleEntry> entries;
  for (uint16_t i = 0; i < *count; ++i) {
    QM_TRY(entry, read_toc_entry(c));
    entries.push_back(std::move(*entry));
  }
  if (c.remaining() != 0) return fail("TOC entries do not fill the chunk");
  return entries;
}

// The style record up to its options; the cursor stands after them.
Read<InddTocStyle> read_toc_style(ObjectCursor& c, uint32_t uid, uint32_t major, bool& entries_follow) {
  InddTocStyle s;
  s.uid = uid;
  QM_TRY(name, flagged(c));
  s.built_in_name = name->first;
  s.name = std::move(name->second);
  QM_TRY(skip1, c.skip(2));
  QM_TRY(book, c.read_u16());
  s.include_book_documents = *book == 1;
  QM_TRY(bookmarks, c.read_u32());
  s.create_bookmarks = *bookmarks == 1;
  QM_TRY(title_style, c.read_u32());
  s.title_style = *title_style;
  QM_TRY(title, flagged(c));
  s.title = std::move(title->second);
  QM_TRY(ignored, flagged(c));
  // The number of trailing two-byte options grows with the major version: 8 gives 2, 9 to 12 give
  // 3, and 13 or later gives 4. A wrong number here would shift the start of the entries.
  size_t options = major < 9 ? 2 : major < 13 ? 3 : 4;
  entries_follow = false;
  for (size_t i = 0; i < options; ++i) {
    // A record may end before its last option. That counts as a complete style with fewer options,
    // and entries_follow stays false so the caller does not look for entries. The check also
    // guarantees that the read on the next line has its two bytes.
    if (c.remaining() < 2) return s;
    s.options.push_back(*c.read_u16());
  }
  // The entry table opens with a two-byte count, so fewer bytes than that means there is no table.
  entries_follow = c.remaining() >= 2;
  return s;
}

// Reads a style from two chunks, one with the name and one with the numbers; `dashed` selects the
// pair of chunk numbers and the layout of the second. A missing chunk is as much a failure as an
// unreadable one. The errors carry no text because read_indd_stroke_styles reports just the uid.
Read<InddStrokeStyle> read_stroke_style(ReaderContext& context, uint32_t uid, bool dashed) {
  auto name_chunk = context.chunk(uid, dashed ? 23112 : 45091);
  if (!name_chunk || !*name_chunk) return fail("");
  auto data_chunk = context.chunk(uid, dashed ? 23119 : 45058);
  if (!data_chunk || !*data_chunk) return fail("");
  InddStrokeStyle s;
  s.uid = uid;
  s.dashed = dashed;
  ObjectCursor nc = context.cursor(**name_chunk);
  QM_TRY(name, flagged(nc));
  s.name = std::move(name->second);
  const std::vector<uint8_t>& data = **data_chunk;
  ObjectCursor c = context.cursor(data);
  QM_TRY(n, c.read_u32());
  // A dashed style stores n single numbers, the other kind n pairs. The count is widened to 64
  // bits first, so doubling it and multiplying by 8 cannot wrap for any 32-bit n.
  uint64_t values = dashed ? uint64_t{*n} : uint64_t{*n} * 2;
  // The size must match exactly: 4 bytes of count, 8 per number, and for dashed styles 2 + 4 more
  // for the corner and cap fields. With n = 2 that is 26 bytes when dashed and 36 otherwise. The
  // two unchecked reads further down rely on this test.
  if (data.size() != 8 * values + (dashed ? 10 : 4)) return fail("");
  QM_TRY(read, read_f64_sequence(c, values));
  s.values = std::move(*read);
  if (dashed) {
    s.corner_adjustment = *c.read_u16();
    s.end_cap = *c.read_u32();
  }
  return s;
}

// Checks the object's class before touching its chunk, since the uid comes from a stored list that
// may name something else.
Read<InddMotionPreset> read_motion_preset(ReaderContext& context, uint32_t uid) {
  auto found = lookup_sorted_u32_pairs(context.database().class_table, uid);
  if (found != 132375u) return fail("not a motion preset");
  QM_TRY(bytes, context.read_indd_record_chunk(uid, 132402));
  ObjectCursor c = context.cursor(*bytes);
  InddMotionPreset p;
  p.uid = uid;
  QM_TRY(contents, read_counted_text(c));
  p.contents = std::move(*contents);
  QM_TRY(skip1, c.skip(4));
  QM_TRY(ignored, flagged(c));
  QM_TRY(name, flagged(c));
  p.built_in_name = name->first;
  p.name = std::move(name->second);
  QM_TRY(end, check_no_bytes_left(bytes->size(), c.position));
  return p;
}

// Parses the whole option table or fails as a whole; the caller then drops all options. The count
// is not checked in advance: the loop stops at the first read that runs out of data, and the
// vector grows only with options that were read.
Read<std::vector<InddIndexSortOption>> read_sort_options(ObjectCursor& c) {
  QM_TRY(count, c.read_u32());
  std::vector<InddIndexSortOption> options;
  for (uint32_t i = 0; i < *count; ++i) {
    InddIndexSortOption o;
    QM_TRY(skip1, c.skip(1));
    QM_TRY(name, c.read_string());
    o.name = std::move(*name);
    QM_TRY(include, c.read_byte());
    o.include = *include != 0;
    QM_TRY(skip2, c.skip(1));
    // Index of the header to keep. It is stored ahead of the headers, which lets the loop below
    // pick the text in a single pass. If it is not below the header count, no header matches and
    // o.header keeps its initial value.
    QM_TRY(selected, c.read_u16());
    QM_TRY(skip3, c.skip(2));
    QM_TRY(headers, c.read_u32());
    // Only the selected header's text is kept: the others, and the texts of every header, are
    // checked and passed over (sort options list the headers of many languages).
    for (uint32_t h = 0; h < *headers; ++h) {
      QM_TRY(skip4, c.skip(1));
      if (h == *selected) {
        QM_TRY(header, c.read_string());
        o.header = std::move(*header);
      } else {
        QM_TRY(other_header, c.skip_string());
      }
      QM_TRY(skip5, c.skip(1));
      QM_TRY(ignored1, c.skip_string());
      QM_TRY(ignored2, skip_counted_text(c));
      QM_TRY(skip6, c.skip(2));
      // Each header carries its own list of sub-records. None of their content is kept, but their
      // texts vary in length, so they have to be walked to find the next header.
      QM_TRY(subs, c.read_u32());
      for (uint32_t s = 0; s < *subs; ++s) {
        QM_TRY(t1, skip_counted_text(c));
        QM_TRY(t2, skip_counted_text(c));
        QM_TRY(skip7, c.skip(1));
        QM_TRY(t3, c.skip_string());
        QM_TRY(skip8, c.skip(2));
      }
    }
    options.push_back(std::move(o));
  }
  if (c.remaining() != 0) return fail(std::to_string(c.remaining()) + " bytes left");
  return options;
}

// One section of the index: its top topics, each with its sub-topics.
Read<std::vector<InddIndexTopic>> read_index_section(ObjectCursor& c) {
  // Number of top topics the section claims to have. It is compared with the rebuilt tree at the
  // end, while `count` below covers the topics of all levels.
  QM_TRY(expected, c.read_u32());
  QM_TRY(skip1, c.skip(2));
  QM_TRY(count, c.read_u32());
  std::vector<InddIndexTopic> top;
  // The path from a top topic down to the latest one, so open[0] has level 1 and open[k] has level
  // k + 1. A topic stays here until no more children can arrive for it.
  std::vector<InddIndexTopic> open;
  // Takes the deepest open topic off the path and hands it to its parent, or to `top` when it has
  // none. The topic is moved out before the pop, and the new back of `open` is then its parent.
  // Must not be called with `open` empty.
  auto close = [&]() {
    InddIndexTopic topic = std::move(open.back());
    open.pop_back();
    (open.empty() ? top : open.back().children).push_back(std::move(topic));
  };
  for (uint32_t i = 0; i < *count; ++i) {
    QM_TRY(skip2, c.skip(2));
    QM_TRY(level, c.read_u16());
    // Levels grow by one at most, and not beyond 256, so the stack stays small.
    if (*level == 0 || *level > open.size() + 1 || *level > 256)
      return fail("index topic of level " + std::to_string(*level));
    QM_TRY(skip3, c.skip(4));
    InddIndexTopic topic;
    QM_TRY(name, read_counted_text(c));
    topic.name = std::move(*name);
    QM_TRY(sort, read_counted_text(c));
    topic.sort_order = std::move(*sort);
    QM_TRY(refs, c.read_u32());
    // Each reference takes 4 bytes, so a count beyond a quarter of what is left cannot be true. It
    // is refused before a run of that length is requested.
    if (*refs > c.remaining() / 4) return fail(std::to_string(*refs) + " page references");
    QM_TRY(pages, read_u32_run(c, *refs));
    topic.page_references = std::move(*pages);
    QM_TRY(cross, c.read_u32());
    if (*cross > c.remaining() / 4) return fail(std::to_string(*cross) + " cross references");
    // Cross references are passed over, together with 4 further bytes that follow them. The
    // arithmetic is done in 64 bits.
    QM_TRY(skip4, c.skip(uint64_t{4} * *cross + 4));
    while (open.size() > *level - 1u) close();
    // The loop above has cut the path down to level - 1 entries, so the back of `open` is the new
    // topic's parent. Levels 1, 2, 2, 1 work out like this: the second 2 closes the first into
    // topic one, the last 1 closes both open topics, and `top` ends with two topics, the first
    // having two children. A 3 straight after a 1 was refused earlier.
    open.push_back(std::move(topic));
  }
  while (!open.empty()) close();
  if (top.size() != *expected || c.remaining() != 0)
    return fail(std::to_string(top.size()) + " top topics, " + std::to_string(*expected) + " expected, " +
                std::to_string(c.remaining()) + " bytes left");
  return top;
}

// Appends the low `width` bytes of the value, highest first: 0x01020304 with width 4 gives 01 02
// 03 04, whatever the byte order of the machine.
void put_be(std::vector<uint8_t>& out, uint64_t value, int width) {
  for (int i = width - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// Walks the shading data, copying every value big-endian into `out`.
class ShadeWalker {
 public:
  // Keeps references only, so the cursor and the output vector must outlive the walker. Output is
  // appended as the walk goes; after a failure the vector holds a partial copy that the caller has
  // to discard.
  ShadeWalker(ObjectCursor& c, std::vector<uint8_t>& out) : c_(c), out_(out) {}

  Read<uint32_t> u32() {
    QM_TRY(v, c_.read_u32());
    put_be(out_, *v, 4);
    return *v;
  }
  Read<void> u16() {
    QM_TRY(v, c_.read_u16());
    put_be(out_, *v, 2);
    return {};
  }
  // Copies k eight-byte numbers as raw 64-bit patterns, without going through a floating-point
  // type, so the bits stay exact. The bound on k is what allows the reads in the loop to be
  // dereferenced unchecked.
  Read<void> doubles(uint64_t k) {
    if (k > c_.remaining() / 8) return fail(std::to_string(k) + " shading numbers");
    for (uint64_t i = 0; i < k; ++i) put_be(out_, *c_.read_u64(), 8);
    return {};
  }
  // Reads a word through u32(), so it is already in the output when it is compared. These checks
  // pin down the one layout the walker can follow; another value would mean that the fields after
  // it have an unknown shape.
  Read<void> expect(const char* field, uint32_t required) {
    QM_TRY(v, u32());
    if (*v != required) return fail(std::string("shading ") + field + " " + std::to_string(*v) + " is not known");
    return {};
  }
  // The count is in pairs: 3 means 6 numbers, or 48 bytes. Widening before the multiplication
  // keeps a large count from wrapping to a small one that would pass the bound in doubles().
  Read<void> counted_doubles() {
    QM_TRY(count, u32());
    return doubles(uint64_t{*count} * 2);
  }
  // Walks one function record, whose length depends on four counts of number pairs and one count
  // of sample bytes. Samples are single bytes, enforced by the bits check, so they have no byte
  // order and are copied as they are.
  Read<void> function() {
    QM_TRY(type, expect("function type", 0));
    QM_TRY(inputs, expect("function inputs", 1));
    QM_TRY(outputs, expect("function outputs", 1));
    for (int i = 0; i < 2; ++i) {
      QM_TRY(head, u16());
      QM_TRY(values, counted_doubles());
    }
    QM_TRY(head3, u32());
    QM_TRY(values3, counted_doubles());
    QM_TRY(values4, counted_doubles());
    QM_TRY(word16, u16());
    QM_TRY(word32, u32());
    QM_TRY(bits, expect("bits per sample", 8));
    QM_TRY(m, u32());
    QM_TRY(samples, c_.read_bytes(*m));
    out_.insert(out_.end(), samples->begin(), samples->end());
    return {};
  }
  // Entry point: walks the whole shading block, once per walker. Since each field is written at
  // the width it was read and leftover bytes are refused, the output of a successful walk is as
  // long as the input.
  Read<void> description() {
    QM_TRY(matrix, doubles(6));
    for (int i = 0; i < 4; ++i) {
      QM_TRY(word, u16());
    }
    QM_TRY(space, expect("colour space", 2));
    QM_TRY(n, u32());
    // A function takes at least 50 bytes, reached when its five counts are zero: 12 for the three
    // fixed words, 12 for the two headed lists, 12 for the next word and two lists, and 14 for the
    // rest.
    if (*n > c_.remaining() / 50) return fail(std::to_string(*n) + " shading functions");
    for (uint32_t i = 0; i < *n; ++i) {
      QM_TRY(f, function());
    }
    QM_TRY(extend, expect("extend code", 4));
    QM_TRY(coords, doubles(6));
    QM_TRY(end, expect("end code", 2));
    for (int i = 0; i < 2; ++i) {
      QM_TRY(word, u16());
    }
    if (c_.remaining() != 0) return fail(std::to_string(c_.remaining()) + " bytes after the shading data");
    return {};
  }

 private:
  ObjectCursor& c_;
  std::vector<uint8_t>& out_;
};

// The name is optional: a missing, failed or unreadable chunk gives nullopt without a warning, and
// the shade itself is kept.
std::optional<std::pair<bool, std::string>> read_indd_shade_name(ReaderContext& context, uint32_t uid) {
  auto bytes = context.chunk(uid, 21809);
  if (!bytes || !*bytes) return std::nullopt;
  ObjectCursor c = context.cursor(**bytes);
  auto name = flagged(c);
  if (!name) return std::nullopt;
  return std::move(*name);
}

// Sorted by uid, which fixes the order of the pasted shades and makes "the first constant shade"
// mean the one with the lowest uid.
std::vector<uint32_t> shade_uids(const ReaderContext& context) {
  std::vector<uint32_t> uids = uids_of_class(context, 21811);
  std::sort(uids.begin(), uids.end());
  return uids;
}

// An article, or nullopt when it has no name chunk.
Read<std::optional<InddArticle>> read_article(ReaderContext& context, uint32_t uid) {
  QM_TRY(object, context.object(uid));
  auto name_chunk = (*object)->chunk(316);
  // A nullopt here is a successful read that found no name, distinct from an error;
  // read_indd_articles words its warning differently for the two.
  if (!name_chunk) return std::nullopt;
  InddArticle a;
  a.uid = uid;
  ObjectCursor nc = context.cursor(*name_chunk);
  QM_TRY(name, flagged(nc));
  a.name = std::move(name->second);
  // The member list may be absent, leaving the article without members. A list that is there but
  // does not read fails the whole article.
  if (auto members = (*object)->chunk(137986)) {
    ObjectCursor mc = context.cursor(*members);
    QM_TRY(list, mc.read_u32_list());
    a.members = std::move(*list);
  }
  return a;
}

Read<std::vector<InddBullet>> read_bullet_table(ObjectCursor& c) {
  QM_TRY(version, c.read_u16());
  // Another version gives an empty table and not an error, so the caller does not warn.
  if (*version != 1) return std::vector<InddBullet>{};
  QM_TRY(count, c.read_u32());
  std::vector<InddBullet> bullets;
  for (uint32_t i = 0; i < *count; ++i) {
    InddBullet b;
    QM_TRY(words, read_u32_run(c, 3));
    b.character_type = (*words)[0];
    b.character_value = (*words)[1];
    b.font_family = (*words)[2];
    QM_TRY(style, flagged(c));
    b.built_in_font_style = style->first;
    b.font_style = std::move(style->second);
    // Taken before the byte is read, so that the error message gives the offset of the byte
    // itself.
    size_t at = c.position;
    QM_TRY(z, c.read_byte());
    // The byte tells whether four more bytes follow. With any value but 0 or 1 the start of the
    // next bullet would be unknown, so the whole table is refused.
    if (*z == 1) {
      QM_TRY(skipped, c.skip(4));
    } else if (*z != 0) {
      return fail("bullet font style followed by " + std::to_string(*z) + " at " + std::to_string(at));
    }
    bullets.push_back(std::move(b));
  }
  return bullets;
}

Read<std::vector<InddDocumentUser>> read_users(ObjectCursor& c) {
  QM_TRY(count, c.read_u32());
  // Fixed fields take 5 bytes per user, and the divisor 9 allows 4 more for the name. The bound
  // uses the full length of the data, count included, so it is a coarse filter; the reads in the
  // loop still do the exact checking.
  if (*count > c.length() / 9) return fail(std::to_string(*count) + " document users");
  std::vector<InddDocumentUser> users;
  for (uint32_t i = 0; i < *count; ++i) {
    QM_TRY(kind, c.read_u8());
    QM_TRY(name, c.read_string());
    QM_TRY(skipped, c.skip(4));
    users.push_back({*kind, std::move(*name)});
  }
  return users;
}

}  // namespace

// Finds the object that holds the document's preference chunks; the first match in the class table
// wins. Callers treat nullopt as "nothing stored" and return an empty result.
std::optional<uint32_t> find_preferences_object(const ReaderContext& context) {
  for (const auto& [uid, c] : context.database().class_table)
    if (c == 8706) return uid;
  return std::nullopt;
}

// Returns one section per uid, in list order. A uid without a chunk, or with one whose first part
// does not read, still yields a section that carries just its uid and default values, so positions
// match the list. Only a failed fetch stops the loop with an error.
std::expected<std::vector<InddSection>, InddError> read_indd_sections(ReaderContext& context,
                                                                      const std::vector<uint32_t>& uids) {
  std::vector<InddSection> sections;
  for (uint32_t uid : uids) {
    auto bytes = context.chunk(uid, 19458);
    if (!bytes) return std::unexpected(bytes.error());
    InddSection s;
    s.uid = uid;
    if (*bytes) {
      ObjectCursor c = context.cursor(**bytes);
      // Works on a copy of the section, so a failure halfway leaves `s` untouched and no half-read
      // name or marker gets through.
      auto head = [&]() -> Read<InddSection> {
        InddSection r = s;
        QM_TRY(skip1, c.skip(1));
        QM_TRY(name, c.read_string());
        r.name = std::move(*name);
        QM_TRY(skip2, c.skip(1));
        QM_TRY(marker, c.read_string());
        r.marker = std::move(*marker);
        QM_TRY(words, read_u32_run(c, 4));
        // Zero means no start page is given; the field then keeps its initial value.
        if ((*words)[0] != 0) r.start_page = (*words)[0];
        r.page_number_start = (*words)[1];
        r.page_number_style = (*words)[2];
        r.continue_numbering = (*words)[3] != 0;
        return r;
      }();
      if (head) {
        s = std::move(*head);
        // The tail is read as far as it goes, and running out of data is not an error. The prefix
        // setting is kept even if the layout name is missing, while the layout's flag and name are
        // stored only when both were read.
        if (c.skip(2)) {
          if (auto prefix = c.read_u16()) {
            s.include_section_prefix = *prefix != 0;
            if (auto flag = c.read_u8()) {
              if (auto layout = c.read_string()) {
                s.alternate_layout_built_in = *flag == 1;
                s.alternate_layout = std::move(*layout);
              }
            }
          }
        }
      }
    }
    // Unsigned subtraction: codes below 19474 wrap to huge values and fail the same `> 8` test as
    // codes that are too high. Accepted are 19474, 19475, 19477 to 19479, 19481 and 19482. An
    // unknown code causes a note, and the section still goes into the result.
    uint32_t style = s.page_number_style - 19474;
    if (style > 8 || style == 2 || style == 6)
      context.note("section " + std::to_string(uid) + ": page number style " + hex_prefixed(s.page_number_style) +
                   " is not known; left out");
    sections.push_back(std::move(s));
  }
  return sections;
}

// Returns the last entry of the history. The entries vary in length, so the earlier ones must be
// parsed to reach it, and one unreadable entry makes the whole result nullopt, even if others were
// read before it.
std::optional<InddVersionHistoryEntry> read_indd_document_info(ReaderContext& context) {
  auto bytes = context.chunk(kRoot, 472);
  if (!bytes || !*bytes) return std::nullopt;
  ObjectCursor c = context.cursor(**bytes);
  auto m = c.read_u32();
  // An entry has 21 bytes of fixed fields (2 + 2 + 4 + 2 + 1 + 10), and the divisor 25 allows 4
  // for its text. An empty history counts as none.
  if (!m || *m == 0 || *m > (*bytes)->size() / 25) return std::nullopt;
  InddVersionHistoryEntry last;
  for (uint32_t i = 0; i < *m; ++i) {
    auto entry = [&]() -> Read<InddVersionHistoryEntry> {
      InddVersionHistoryEntry e;
      QM_TRY(skip1, c.skip(2));
      QM_TRY(a, c.read_u16());
      QM_TRY(skip2, c.skip(4));
      QM_TRY(b, c.read_u16());
      QM_TRY(kept, c.read_u8());
      QM_TRY(text, c.read_string());
      QM_TRY(skip3, c.skip(10));
      e.a = *a;
      e.b = *b;
      e.text = std::move(*text);
      return e;
    }();
    if (!entry) return std::nullopt;
    last = std::move(*entry);
  }
  return last;
}

std::optional<uint16_t> read_indd_document_version(ReaderContext& context) {
  auto info = read_indd_document_info(context);
  if (!info) return std::nullopt;
  return info->a;
}

std::optional<uint32_t> parse_version_component(std::string_view text, size_t k) {
  size_t start = 0;
  for (size_t i = 0; i < k; ++i) {
    size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) return std::nullopt;
    start = dot + 1;
  }
  // For the last part find returns npos; subtracting `start` leaves a length that still reaches
  // past the end, and substr cuts it to what is there.
  std::string_view part = text.substr(start, text.find('.', start) - start);
  // from_chars does not accept a leading plus, so one is removed here. The digit test then refuses
  // a second sign, spaces, letters and an empty part.
  if (part.starts_with('+')) part.remove_prefix(1);
  if (part.empty() || !std::all_of(part.begin(), part.end(), [](char ch) { return ch >= '0' && ch <= '9'; }))
    return std::nullopt;
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
  // Digits alone can still be too large for 32 bits: 4294967296 ends here as nullopt.
  if (ec != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

// Walks the user table as read_users does, but keeps one raw byte of the last user's string field:
// the one at offset 1 from where the field starts. Big-endian documents give nullopt, as does any
// user that does not read.
std::optional<uint8_t> read_last_user_name_byte(ReaderContext& context) {
  if (context.big_endian()) return std::nullopt;
  auto bytes = context.chunk(kRoot, 42051);
  if (!bytes || !*bytes) return std::nullopt;
  const std::vector<uint8_t>& data = **bytes;
  ObjectCursor c = context.cursor(data);
  auto n = c.read_u32();
  if (!n || *n == 0) return std::nullopt;
  // A plain byte and flag rather than an optional: g++ 12 sees the loop's optional as unset.
  uint8_t noted = 0;
  bool has_noted = false;
  for (uint32_t i = 0; i < *n; ++i) {
    if (!c.read_u8()) return std::nullopt;
    // At this point the cursor stands on the string field, so the byte has to be taken before
    // read_string moves on. Each round overwrites both variables, which leaves the last user's
    // values.
    has_noted = c.position + 1 < data.size();
    if (has_noted) noted = data[c.position + 1];
    if (!c.read_string() || !c.skip(4)) return std::nullopt;
  }
  if (!has_noted) return std::nullopt;
  return noted;
}

// The uids of one class in ascending order; read_indd_document_records relies on that when it
// takes the front as the lowest.
std::vector<uint32_t> read_indd_u32_table(const std::vector<std::pair<uint32_t, uint32_t>>& class_table) {
  std::vector<uint32_t> uids;
  for (const auto& [uid, c] : class_table)
    if (c == 114177) uids.push_back(uid);
  std::sort(uids.begin(), uids.end());
  return uids;
}

std::optional<std::string> read_indd_string_record(bool be, uint8_t tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, be, tag);
  auto record = flagged(c);
  if (!record) return std::nullopt;
  return std::move(record->second);
}

// Returns only the last list of the table: the third after a six-byte head for major versions
// above 5, otherwise the fourth with no head. The lists before it are read because their lengths
// decide where it starts.
Read<std::vector<uint32_t>> read_indd_uid_table(bool be, uint8_t tag, std::span<const uint8_t> bytes, uint32_t major) {
  ObjectCursor c(bytes, be, tag);
  int lists = 4;
  if (major > 5) {
    QM_TRY(skipped, c.skip(6));
    lists = 3;
  }
  std::vector<uint32_t> last;
  for (int i = 0; i < lists; ++i) {
    QM_TRY(list, c.read_u32_list());
    last = std::move(*list);
  }
  return last;
}

// Gives the ids that put the colour groups in order. No preferences object or no chunk means an
// empty list, a malformed list means a warning and an empty list, and only a failed fetch is
// returned as an error.
std::expected<std::vector<uint32_t>, InddError> read_indd_root_list(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (!prefs) return std::vector<uint32_t>{};
  QM_TRY(bytes, context.chunk(*prefs, 8033));
  if (!*bytes) return std::vector<uint32_t>{};
  ObjectCursor c = context.cursor(**bytes);
  auto list = c.read_u32_list();
  if (!list) {
    context.warn("colour group list left out: " + list.error().display());
    return std::vector<uint32_t>{};
  }
  return std::move(*list);
}

// Joins fonts with their entries by id. Fonts and entries keep their stored order, an id without
// an entry is passed over silently, and entries are copied, so two fonts may share one.
std::vector<CompositeFontRecord> resolve_id_lists(
    const std::vector<std::pair<InddCompositeFont, uint32_t>>& fonts,
    const std::map<uint32_t, CompositeFontEntryRecord>& entries) {
  std::vector<CompositeFontRecord> records;
  for (const auto& [font, uid] : fonts) {
    CompositeFontRecord record{font.name, font.builtin, {}, uid};
    for (uint32_t id : font.entry_ids)
      if (auto entry = entries.find(id); entry != entries.end()) record.entries.push_back(entry->second);
    records.push_back(std::move(record));
  }
  return records;
}

// Moves the listed groups out of the map and erases them, so a repeated id is taken once. With
// groups 3, 5 and 7 and ids 7, 3, 7 the result is 7, 3, and group 5 remains in the caller's map.
std::vector<InddColorGroup> take_values_in_id_order(std::map<uint32_t, InddColorGroup>& groups,
                                                    const std::vector<uint32_t>& ids) {
  std::vector<InddColorGroup> taken;
  for (uint32_t id : ids) {
    auto group = groups.find(id);
    if (group == groups.end()) continue;
    taken.push_back(std::move(group->second));
    groups.erase(group);
  }
  return taken;
}

std::vector<InddTocStyle> read_indd_toc_styles(ReaderContext& context, uint32_t major) {
  std::vector<InddTocStyle> styles;
  // The same number serves as the class code of these objects and as the number of their chunk.
  for (uint32_t uid : uids_of_class(context, 71173)) {
    auto bytes = context.chunk(uid, 71173);
    if (!bytes) {
      context.warn(left_out("TOC style", uid, bytes.error()));
      continue;
    }
    if (!*bytes) continue;
    ObjectCursor c = context.cursor(**bytes);
    bool entries_follow = false;
    auto style = read_toc_style(c, uid, major, entries_follow);
    if (!style) {
      context.warn(left_out("TOC style", uid, style.error()));
      continue;
    }
    // Entries that do not read cost only the entries; the style itself is kept. The cursor goes on
    // from where read_toc_style stopped, so it must not be moved in between.
    if (entries_follow) {
      if (auto entries = read_indd_toc_entries(c))
        style->entries = std::move(*entries);
      else
        context.warn("TOC style " + std::to_string(uid) + ": entries left out");
    }
    styles.push_back(std::move(*style));
  }
  std::stable_sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
  return styles;
}

// Handles two classes in one pass; the class code decides which pair of chunks and which layout
// read_stroke_style uses. A style that fails is left out with a warning.
std::vector<InddStrokeStyle> read_indd_stroke_styles(ReaderContext& context) {
  std::vector<InddStrokeStyle> styles;
  for (const auto& [uid, c] : context.database().class_table) {
    if (c != 23107 && c != 45078) continue;
    if (auto style = read_stroke_style(context, uid, c == 23107))
      styles.push_back(std::move(*style));
    else
      context.warn("stroke style " + std::to_string(uid) + " left out");
  }
  sort_stroke_styles_by_uid(styles);
  return styles;
}

// The sort is stable, so styles with equal uids keep their relative order.
void sort_stroke_styles_by_uid(std::vector<InddStrokeStyle>& styles) {
  std::stable_sort(styles.begin(), styles.end(), [](const auto& a, const auto& b) { return a.uid < b.uid; });
}

std::vector<InddNamedGrid> read_indd_named_grids(ReaderContext& context) {
  std::vector<InddNamedGrid> grids;
  for (uint32_t uid : uids_of_class(context, 52498)) {
    // The lambda gives the steps a common error exit per grid. An error leads to a warning, a
    // nullopt (no name chunk) is passed over silently, and missing grid data still yields a grid
    // with its name.
    auto grid = [&]() -> Read<std::optional<InddNamedGrid>> {
      QM_TRY(name_chunk, context.chunk(uid, 52520));
      if (!*name_chunk) return std::nullopt;
      ObjectCursor nc = context.cursor(**name_chunk);
      QM_TRY(skipped, nc.skip(4));
      QM_TRY(name, flagged(nc));
      InddNamedGrid g;
      g.uid = uid;
      g.built_in_name = name->first;
      g.name = std::move(name->second);
      QM_TRY(data, context.chunk(uid, 52482));
      if (*data) {
        ObjectCursor dc = context.cursor(**data);
        QM_TRY(record, read_grid_data_record(dc));
        g.grid_data = std::move(*record);
      }
      return g;
    }();
    if (!grid)
      context.warn(left_out("named grid", uid, grid.error()));
    else if (*grid)
      grids.push_back(std::move(**grid));
  }
  return grids;
}

// Keeps the order of the stored uid list. If the list itself does not read, no presets are
// returned; a single bad preset is left out alone.
std::vector<InddMotionPreset> read_indd_motion_presets(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (!prefs) return {};
  auto list = context.read_uid_list(*prefs, 132414);
  if (!list) {
    context.warn("motion presets left out: " + list.error().display());
    return {};
  }
  std::vector<InddMotionPreset> presets;
  for (uint32_t uid : *list) {
    if (auto preset = read_motion_preset(context, uid))
      presets.push_back(std::move(*preset));
    else
      context.warn(left_out("motion preset", uid, preset.error()));
  }
  return presets;
}

// Big-endian documents, a missing preferences object and a missing or failed chunk give an empty
// list without a warning; only a table that does not parse is reported.
std::vector<InddIndexSortOption> read_indd_index_options(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (context.big_endian() || !prefs) return {};
  auto bytes = context.chunk(*prefs, 77950);
  if (!bytes || !*bytes) return {};
  ObjectCursor c = context.cursor(**bytes);
  auto options = read_sort_options(c);
  if (!options) {
    context.warn("index sort options left out: " + options.error().display());
    return {};
  }
  return std::move(*options);
}

// Collects the topics of the index's sections, in the order the index lists them, into one flat
// list of top topics. A nullopt means there is no index, while an index whose chunk is absent is
// returned with its uid and no topics. A section that does not parse is left out with a warning,
// but a failed fetch gives up the whole index.
std::expected<std::optional<InddIndex>, InddError> read_indd_index_topics(ReaderContext& context) {
  if (context.big_endian()) return std::nullopt;
  auto indexes = uids_of_class(context, 77828);
  if (indexes.empty()) return std::nullopt;
  if (indexes.size() > 1) context.warn("more than one index; only the first is written");
  InddIndex index;
  index.uid = indexes.front();
  QM_TRY(bytes, context.chunk(index.uid, 77829));
  if (!*bytes) return index;
  ObjectCursor c = context.cursor(**bytes);
  QM_TRY(skipped, c.skip(2));
  QM_TRY(n, c.read_u16());
  QM_TRY(sections, read_u32_run(c, *n));
  for (uint32_t section : *sections) {
    // The list may name objects of other classes; those are passed over.
    if (lookup_sorted_u32_pairs(context.database().class_table, section) != 77829u) continue;
    QM_TRY(data, context.chunk(section, 77831));
    if (!*data) continue;
    ObjectCursor sc = context.cursor(**data);
    auto topics = read_index_section(sc);
    if (!topics) {
      context.warn(left_out("index section", section, topics.error()));
      continue;
    }
    for (auto& topic : *topics) index.topics.push_back(std::move(topic));
  }
  return index;
}

std::vector<InddPastedSmoothShade> read_indd_pasted_smooth_shades(ReaderContext& context) {
  std::vector<InddPastedSmoothShade> shades;
  bool be = context.big_endian();
  for (uint32_t uid : shade_uids(context)) {
    auto bytes = context.chunk(uid, 21810);
    if (!bytes || !*bytes) continue;
    const std::vector<uint8_t>& data = **bytes;
    // The head is 64 bytes: the matrix at 4 to 51, a kind word at 56 and the data length at 60.
    // The size test comes first, since the reads at fixed offsets are dereferenced unchecked.
    // Shades of another kind are passed over without a warning.
    if (data.size() < 64 || *read_u32_at(be, data, 56) != 5) continue;
    uint32_t length = *read_u32_at(be, data, 60);
    // Widened to 64 bits so that a length near the 32-bit limit cannot wrap and match by accident.
    if (data.size() != 64 + uint64_t{length}) {
      context.warn(left_out("pasted smooth shade", uid,
                            InddError::corrupt(std::to_string(length) + " bytes of shading data in a chunk of " +
                                               std::to_string(data.size()))));
      continue;
    }
    InddPastedSmoothShade shade;
    shade.uid = uid;
    for (size_t i = 0; i < 6; ++i) shade.matrix[i] = *read_f64_at(be, data, 4 + 8 * i);
    shade.contents.reserve(length);
    // The cursor sees only the bytes after the head, so "nothing remaining" in the walker means
    // the end of the chunk.
    ObjectCursor c = context.cursor(std::span(data).subspan(64));
    if (auto walked = ShadeWalker(c, shade.contents).description(); !walked) {
      context.warn(left_out("pasted smooth shade", uid, walked.error()));
      continue;
    }
    shade.name = read_indd_shade_name(context, uid);
    shades.push_back(std::move(shade));
  }
  return shades;
}

// Returns the first match by uid and stops there; the model holds a single constant shade.
std::optional<InddConstantShade> read_indd_constant_shade(ReaderContext& context) {
  bool be = context.big_endian();
  for (uint32_t uid : shade_uids(context)) {
    auto bytes = context.chunk(uid, 21810);
    if (!bytes || !*bytes) continue;
    const std::vector<uint8_t>& data = **bytes;
    // A constant shade has 28 bytes after the 64-byte head: a code word at 64 and three doubles at
    // 68, 76 and 84, ending at 92. The exact size makes the unchecked reads below possible.
    if (data.size() != 92 || *read_u32_at(be, data, 60) != 28) continue;
    InddConstantShade shade;
    shade.uid = uid;
    shade.code = *read_u32_at(be, data, 64);
    for (size_t i = 0; i < 3; ++i) shade.values[i] = *read_f64_at(be, data, 68 + 8 * i);
    shade.name = read_indd_shade_name(context, uid);
    return shade;
  }
  return std::nullopt;
}

std::vector<InddArticle> read_indd_articles(ReaderContext& context) {
  auto list = context.read_uid_list(kRoot, 137987);
  if (!list) {
    context.warn("articles left out: " + list.error().display());
    return {};
  }
  std::vector<InddArticle> articles;
  std::set<uint32_t> seen;
  for (uint32_t uid : *list) {
    if (lookup_sorted_u32_pairs(context.database().class_table, uid) != 137985u) continue;
    // The list can repeat a uid; the first occurrence sets the article's place and later ones are
    // dropped.
    if (!seen.insert(uid).second) continue;
    auto article = read_article(context, uid);
    if (!article)
      context.warn(left_out("article", uid, article.error()));
    else if (!*article)
      context.warn("article " + std::to_string(uid) + " left out: no name");
    else
      articles.push_back(std::move(**article));
  }
  return articles;
}

std::expected<std::vector<InddNumberingList>, InddError> read_indd_numbering_lists(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (!prefs) return std::vector<InddNumberingList>{};
  QM_TRY(bytes, context.chunk(*prefs, 107675));
  if (!*bytes) return std::vector<InddNumberingList>{};
  ObjectCursor c = context.cursor(**bytes);
  QM_TRY(first, c.read_u32());
  QM_TRY(n, c.read_u16());
  QM_TRY(rest, read_u32_run(c, *n));
  // The first uid is stored apart from the counted ones, so a count of 2 means three lists in all.
  std::vector<uint32_t> uids{*first};
  uids.insert(uids.end(), rest->begin(), rest->end());
  std::vector<InddNumberingList> lists;
  for (uint32_t uid : uids) {
    if (lookup_sorted_u32_pairs(context.database().class_table, uid) != 107651u) continue;
    QM_TRY(record, context.chunk(uid, 107674));
    if (!*record) continue;
    ObjectCursor rc = context.cursor(**record);
    auto list = [&]() -> Read<InddNumberingList> {
      QM_TRY(name, flagged(rc));
      // Of the three flag bytes the first and the last are used; the middle one is read just to
      // reach the last.
      QM_TRY(flags, rc.read_bytes(3));
      return InddNumberingList{uid, id_name(*name), (*flags)[0] == 1, (*flags)[2] == 1};
    }();
    if (list)
      lists.push_back(std::move(*list));
    else
      context.warn(left_out("numbering list", uid, list.error()));
  }
  return lists;
}

// A table that does not parse is left out with a warning, so only a failed fetch reaches the
// caller as an error.
std::expected<std::vector<InddBullet>, InddError> read_indd_bullets(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (!prefs) return std::vector<InddBullet>{};
  QM_TRY(bytes, context.chunk(*prefs, 107656));
  if (!*bytes) return std::vector<InddBullet>{};
  ObjectCursor c = context.cursor(**bytes);
  auto bullets = read_bullet_table(c);
  if (!bullets) {
    context.warn("bullets left out: " + bullets.error().display());
    return std::vector<InddBullet>{};
  }
  return std::move(*bullets);
}

// Parses a label table that begins `start` bytes into the data. Pairs keep their stored order and
// duplicate keys are kept as well; the flags of key and value are dropped.
Read<InddLabels> read_indd_labels(bool be, uint8_t tag, std::span<const uint8_t> bytes, size_t start) {
  ObjectCursor c(bytes, be, tag);
  QM_TRY(skipped, c.skip(start));
  QM_TRY(mark, c.read_u16());
  // Both bytes of the mark are equal, so it matches in either byte order and says nothing about
  // whether `be` is right.
  if (*mark != 0x7B7B) return fail("label of unknown layout");
  QM_TRY(n, c.read_u32());
  if (*n > bytes.size() / 8) return fail(std::to_string(*n) + " label pairs");
  InddLabels labels;
  for (uint32_t i = 0; i < *n; ++i) {
    QM_TRY(key, flagged(c));
    QM_TRY(value, flagged(c));
    labels.emplace_back(std::move(key->second), std::move(value->second));
  }
  return labels;
}

std::expected<InddLabels, InddError> read_indd_labels_record(ReaderContext& context) {
  QM_TRY(bytes, context.chunk(kRoot, 90891));
  if (!*bytes) return InddLabels{};
  return read_indd_labels(context.big_endian(), context.string_tag(), **bytes, 0);
}

std::expected<std::vector<InddDocumentUser>, InddError> read_indd_document_users(ReaderContext& context) {
  QM_TRY(bytes, context.chunk(kRoot, 42051));
  if (!*bytes) return std::vector<InddDocumentUser>{};
  ObjectCursor c = context.cursor(**bytes);
  return read_users(c);
}

std::expected<std::map<uint32_t, uint32_t>, InddError> read_link_source_id_map(ReaderContext& context) {
  QM_TRY(bytes, context.chunk(kRoot, 138502));
  std::map<uint32_t, uint32_t> ids;
  if (!*bytes) return ids;
  ObjectCursor c = context.cursor(**bytes);
  QM_TRY(n, c.read_u32());
  // A count larger than the data is cut to the whole pairs present and not treated as an error: n
  // = 5 with 20 bytes left reads 2 pairs. This also covers the unchecked reads in the loop.
  uint64_t pairs = std::min<uint64_t>(*n, c.remaining() / 8);
  for (uint64_t i = 0; i < pairs; ++i) {
    uint32_t a = *c.read_u32(), b = *c.read_u32();
    // Keyed by the second number of the pair. If it occurs twice, the later pair wins: (10, 7)
    // then (11, 7) leaves 7 mapped to 11.
    ids[b] = a;
  }
  return ids;
}

// Five groups follow one another without a marker, so all have to be parsed. The first fills the
// paragraph mappings, the second the character mappings, and of the other three only the number of
// mappings is kept.
Read<InddStyleMappings> read_indd_style_mapping_groups(ObjectCursor& c) {
  InddStyleMappings mappings;
  for (int group = 0; group < 5; ++group) {
    QM_TRY(n, c.read_u32());
    // A mapping has two flag bytes and a 4-byte rule; the divisor 14 allows 4 bytes for each of
    // the two strings.
    if (*n > c.remaining() / 14) return fail(std::to_string(*n) + " style mappings");
    for (uint32_t i = 0; i < *n; ++i) {
      QM_TRY(source, flagged(c));
      QM_TRY(destination, flagged(c));
      QM_TRY(rule, c.read_u32());
      InddStyleMapping m{std::move(source->second), std::move(destination->second), *rule};
      if (group == 0) mappings.paragraph.push_back(std::move(m));
      else if (group == 1) mappings.character.push_back(std::move(m));
      else ++mappings.other_count;
    }
  }
  return mappings;
}

InddStyleMappings read_indd_style_mappings(ReaderContext& context) {
  auto prefs = find_preferences_object(context);
  if (!prefs) return {};
  auto bytes = context.chunk(*prefs, 138544);
  if (!bytes || !*bytes) return {};
  ObjectCursor c = context.cursor(**bytes);
  auto mappings = read_indd_style_mapping_groups(c);
  if (!mappings) {
    context.warn("document style mappings left out: " + mappings.error().display());
    return {};
  }
  return std::move(*mappings);
}

// The read order's steps after the preferences.
std::expected<void, InddError> read_indd_document_records(ReaderContext& context, InddResources& resources,
                                                          InddDocument& doc) {
  // From here on a step either handles its own failures, is wrapped in a warning, or uses QM_TRY
  // to end the document read. Fields filled before such an end stay in `doc`.
  doc.toc_styles = read_indd_toc_styles(context, context.major_version);
  doc.stroke_styles = read_indd_stroke_styles(context);
  doc.named_grids = read_indd_named_grids(context);
  doc.motion_presets = read_indd_motion_presets(context);
  doc.index_sort_options = read_indd_index_options(context);
  if (auto index = read_indd_index_topics(context))
    doc.index = std::move(*index);
  else
    context.warn("index left out: " + index.error().display());

  doc.constant_shade = read_indd_constant_shade(context);
  doc.pasted_smooth_shades = read_indd_pasted_smooth_shades(context);
  for (const auto& shade : doc.pasted_smooth_shades)
    doc.reference_names[shade.uid] = "PastedSmoothShade/u" + hex_lower(shade.uid);

  doc.u32_table = read_indd_u32_table(context.database().class_table);
  // The table is sorted, so this takes the string record of the object with the lowest uid. A
  // failed fetch or unreadable record leaves the field unset or empty, without a warning.
  if (!doc.u32_table.empty()) {
    auto bytes = context.chunk(doc.u32_table.front(), 114203);
    if (bytes && *bytes) doc.string_record = read_indd_string_record(context.big_endian(), context.string_tag(), **bytes);
  }
  doc.articles = read_indd_articles(context);

  doc.last_user_string_byte = read_last_user_name_byte(context);
  auto info = read_indd_document_info(context);
  doc.version_history_present = info ? 1 : 0;
  doc.version_feature_set = info ? info->b : 0;
  doc.document_version = read_indd_document_version(context);
  if (info) {
    auto c0 = parse_version_component(info->text, 0), c1 = parse_version_component(info->text, 1);
    // The pair is set only if both leading parts are numbers; parts 2 and 3 are stored
    // independently of it and of each other.
    if (c0 && c1) doc.version_pair = std::pair{*c0, *c1};
    doc.version_component_2 = parse_version_component(info->text, 2);
    doc.version_component_3 = parse_version_component(info->text, 3);
  }

  if (auto lists = read_indd_numbering_lists(context))
    doc.numbering_lists = std::move(*lists);
  else
    context.warn("numbering lists left out: " + lists.error().display());
  if (auto labels = read_indd_labels_record(context))
    doc.document_labels = std::move(*labels);
  else
    context.warn("document label left out: " + labels.error().display());
  if (auto users = read_indd_document_users(context))
    doc.document_users = std::move(*users);
  else
    context.warn("document users left out: " + users.error().display());

  // A section list that does not read is left out; only a failed fetch ends the document read.
  QM_TRY(section_list, context.chunk(kRoot, 19457));
  std::vector<uint32_t> section_uids;
  if (*section_list) {
    ObjectCursor c = context.cursor(**section_list);
    if (auto listed = c.read_u32_list())
      section_uids = std::move(*listed);
    else
      context.warn("sections left out: " + listed.error().display());
  }
  QM_TRY(sections, read_indd_sections(context, section_uids));
  doc.sections = std::move(*sections);

  // A malformed root id table is left out; only a failed fetch ends the document read.
  QM_TRY(ids, context.chunk(kRoot, 79105));
  if (*ids) {
    if (auto table = read_indd_uid_table(context.big_endian(), context.string_tag(), **ids, context.major_version))
      doc.root_id_table = std::move(*table);
    else
      context.warn("root id table left out: " + table.error().display());
  }

  doc.composite_fonts = resolve_id_lists(resources.composite_fonts, resources.composite_font_entries);
  // The copy has to be made before take_values_in_id_order runs below, because that moves the
  // listed groups out of resources.color_groups. After this function the map holds only the groups
  // the list did not name.
  doc.color_group_tree = resources.color_groups;
  QM_TRY(order, read_indd_root_list(context));
  doc.color_groups = take_values_in_id_order(resources.color_groups, *order);
  QM_TRY(bullets, read_indd_bullets(context));
  doc.bullets = std::move(*bullets);

  if (auto ids_map = read_link_source_id_map(context))
    doc.link_source_ids = std::move(*ids_map);
  else
    context.warn("link source IDs left out: " + ids_map.error().display());
  doc.style_mappings = read_indd_style_mappings(context);
  return {};
}

}  // namespace indd
