// The settings records of the preferences object: index options, endnote options and the grid
// preferences.
#include "indd/model/prefs.h"
#include "try.h"

namespace indd {
namespace {

// Counted texts read in turn into the given fields.
Read<void> read_texts(ObjectCursor& c, std::initializer_list<std::string*> fields) {
  // Each text starts where the one before it ended, so the order of the fields passed in must be
  // the stored order.
  for (std::string* field : fields) {
    QM_TRY(text, read_counted_text(c));
    *field = std::move(*text);
  }
  return {};
}

}  // namespace

// The record has no offsets or tags, so each value must be read in turn, even the unused ones, or
// everything after it would be misread.
Read<InddIndexOptions> decode_indd_index_options(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, string_tag);
  InddIndexOptions o;
  QM_CHECK(read_texts(c, {&o.title}));
  QM_TRY(title_style, read_byte_and_string(c));
  QM_TRY(replace, c.read_byte());
  QM_TRY(book, c.read_byte());
  // This byte and string are read only to move the cursor past them.
  QM_CHECK(read_byte_and_string(c));
  QM_TRY(block, c.read_bytes(14));
  o.title_style = std::move(title_style->second);
  o.replace_existing_index = *replace == 1;
  o.include_book_documents = *book == 1;
  // Of the 14 bytes only the one at index 10 is used. As with the two flags above, only a value of
  // 1 counts as true.
  o.include_section_headings = (*block)[10] == 1;
  QM_CHECK(read_texts(c, {&o.following_topic_separator, &o.between_page_numbers_separator,
                          &o.between_entries_separator, &o.before_cross_reference_separator,
                          &o.page_range_separator, &o.entry_end_separator}));
  // Eight style names follow, each after a byte that is dropped. The list order is the stored
  // order, with the four level styles first.
  for (std::string* style : {&o.level_styles[0], &o.level_styles[1], &o.level_styles[2], &o.level_styles[3],
                             &o.section_heading_style, &o.page_number_style, &o.cross_reference_style,
                             &o.cross_reference_topic_style}) {
    QM_TRY(marked, read_byte_and_string(c));
    *style = std::move(marked->second);
  }
  return o;
}

Read<InddEndnoteOptions> read_indd_endnote_options(bool big_endian, uint8_t string_tag, std::span<const uint8_t> bytes) {
  ObjectCursor c(bytes, big_endian, string_tag);
  InddEndnoteOptions o;
  QM_CHECK(read_texts(c, {&o.title}));
  // The seven words are read as one run and then assigned by index, so each index ties a field to
  // its place in the record.
  QM_TRY(words, read_u32_run(c, 7));
  o.title_style = (*words)[0];
  o.numbering_style = (*words)[1];
  o.start_at = (*words)[2];
  o.restart = (*words)[3];
  o.marker_positioning = (*words)[4];
  o.marker_style = (*words)[5];
  o.text_style = (*words)[6];
  QM_CHECK(read_texts(c, {&o.separator_text}));
  QM_TRY(extras, read_u32_run(c, 2));
  o.extra_value_1 = (*extras)[0];
  o.extra_value_2 = (*extras)[1];
  QM_CHECK(read_texts(c, {&o.extra_text_1, &o.extra_text_2}));
  QM_TRY(last, c.read_u32());
  o.extra_value_3 = *last;
  return o;
}

// The cursor belongs to the caller and is left after the record. The element name also decides the
// layout: for StoryGridDataInformation 12 more bytes are used, four skipped and eight for the
// size, so a wrong name would put later reads out of step.
Read<InddGridPreference> read_indd_grid_preference(ObjectCursor& cursor, const char* element) {
  QM_TRY(grid, read_grid_data_record(cursor));
  InddGridPreference out{std::move(*grid), element, std::nullopt};
  if (out.element_name == "StoryGridDataInformation") {
    QM_CHECK(cursor.skip(4));
    QM_TRY(size, cursor.read_f64());
    out.character_count_size = *size;
  }
  return out;
}

}  // namespace indd
