/*
 * Reads a JSON sidecar and uses it to move the blocks of threaded stories to the frames it records
 * for them. read_sidecar loads the file and checks its encoding, then parse_sidecar runs a
 * JsonReader and turns its thrown failure into an error value. apply_sidecar groups the body's
 * blocks by story, pairs each threaded group with one sidecar story, and rewrites frame placements
 * once block kinds and frame counts agree. Anchored blocks are updated last, because they take the
 * placement of a host that may just have moved. The layout must already hold the frame boxes and
 * pages.
 */
#include "idml/sidecar.h"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "idml/package.h"
#include "idml/passes.h"
#include "support/fs.h"
#include "support/numbers.h"
#include "support/utf8.h"

namespace idml {

namespace {

// Objects and arrays both count as a level, and level 129 fails. The known records need five:
// root, stories, story, entries, entry. The limit keeps deeply nested unknown values from
// exhausting the stack in skip_value.
constexpr int kMaxJsonDepth = 128;

// A strict reader of the sidecar's JSON: each record is read straight into its fields, so a
// missing, repeated or mistyped field is reported with the position where it was found.
class JsonReader {
 public:
  // Holds a view, so the text must outlive the reader.
  explicit JsonReader(std::string_view text) : s_(text) {}

  // Thrown by fail to leave any depth of nested reads at once; parse_sidecar catches it.
  struct Failure {
    std::string message;
  };

  Sidecar read_root() {
    Sidecar out = read_sidecar_record();
    // After the root value, nothing but white space may follow.
    skip_ws();
    if (pos_ < s_.size()) fail("trailing characters");
    return out;
  }

 private:
  std::string_view s_;
  size_t pos_ = 0;
  int depth_ = 0;

  [[noreturn]] void fail(const std::string& what) const {
    size_t line = 1, column = 0;
    for (size_t i = 0; i < pos_ && i < s_.size(); ++i) {
      if (s_[i] == '\n') {
        ++line;
        column = 0;
      } else {
        ++column;
      }
    }
    throw Failure{what + " at line " + std::to_string(line) + " column " + std::to_string(column)};
  }

  void skip_ws() {
    while (pos_ < s_.size() && (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r')) ++pos_;
  }
  // Skips white space and returns the next character without consuming it. Afterwards pos_ stands
  // on that character, which read_literal and number_token rely on because they skip nothing
  // themselves.
  char peek() {
    skip_ws();
    if (pos_ >= s_.size()) fail("EOF while parsing a value");
    return s_[pos_];
  }
  void expect(char c, const char* what) {
    if (peek() != c) fail(std::string("expected ") + what);
    ++pos_;
  }
  void enter() {
    // Each enter needs a leave on the normal path. A failure skips the leave, which does not
    // matter because the reader is dropped then.
    if (++depth_ > kMaxJsonDepth) fail("recursion limit exceeded");
  }
  void leave() { --depth_; }

  // Names the coming value by its first character for "invalid type" messages. If no value can
  // start there it fails itself, and "expected value" is reported instead.
  std::string kind_text() {
    char c = peek();
    if (c == '"') return "string";
    if (c == '{') return "map";
    if (c == '[') return "sequence";
    if (c == 't' || c == 'f') return "boolean";
    if (c == 'n') return "null";
    if (c == '-' || (c >= '0' && c <= '9')) return "number";
    fail("expected value");
  }

  std::string read_string() {
    if (peek() != '"') fail("invalid type: " + kind_text() + ", expected a string");
    ++pos_;
    std::string out;
    for (;;) {
      if (pos_ >= s_.size()) fail("EOF while parsing a string");
      char c = s_[pos_++];
      if (c == '"') return out;
      // The cast matters where char is signed: the bytes of multi-byte characters would be
      // negative and be taken for control characters.
      if (static_cast<unsigned char>(c) < 0x20) fail("control character (\\u0000-\\u001F) found while parsing a string");
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (pos_ >= s_.size()) fail("EOF while parsing a string");
      char e = s_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          uint32_t cp = read_hex4();
          if (cp >= 0xD800 && cp < 0xDC00) {
            if (pos_ + 1 < s_.size() && s_[pos_] == '\\' && s_[pos_ + 1] == 'u') {
              pos_ += 2;
              uint32_t lo = read_hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            } else {
              fail("lone leading surrogate in hex escape");
            }
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            fail("lone trailing surrogate in hex escape");
          }
          support::append_utf8(out, cp);
          break;
        }
        default: fail("invalid escape");
      }
    }
  }
  uint32_t read_hex4() {
    // This one check covers all four reads in the loop. Digits may be in either case.
    if (pos_ + 4 > s_.size()) fail("EOF while parsing a string");
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      char c = s_[pos_++];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) fail("invalid escape");
      v = v * 16 + static_cast<uint32_t>(d);
    }
    return v;
  }

  // A JSON number token; whether it is a plain integer.
  std::string_view number_token(bool& integer) {
    size_t start = pos_;
    integer = true;
    if (pos_ < s_.size() && s_[pos_] == '-') ++pos_;
    size_t digits = pos_;
    while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
    // A lone minus sign fails here, as does any character that skip_value passes on because it
    // starts no other kind of value.
    if (pos_ == digits) fail("invalid number");
    // Digits are counted after the sign, so 0 and -0 pass while 01 and -01 fail.
    if (s_[digits] == '0' && pos_ - digits > 1) fail("invalid number");
    if (pos_ < s_.size() && s_[pos_] == '.') {
      integer = false;
      ++pos_;
      size_t f = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == f) fail("invalid number");
    }
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      // An exponent makes the token a non-integer even when its value is whole, so read_u64
      // refuses 1e2.
      integer = false;
      ++pos_;
      if (pos_ < s_.size() && (s_[pos_] == '+' || s_[pos_] == '-')) ++pos_;
      size_t e = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      if (pos_ == e) fail("invalid number");
    }
    return s_.substr(start, pos_ - start);
  }

  uint64_t read_u64() {
    char c = peek();
    if (!(c == '-' || (c >= '0' && c <= '9'))) fail("invalid type: " + kind_text() + ", expected u64");
    bool integer;
    std::string_view tok = number_token(integer);
    if (!integer) fail("invalid type: floating point `" + std::string(tok) + "`, expected u64");
    // Refuses -0 as well, and leaves nothing but digits for the loop below.
    if (tok.starts_with('-')) fail("invalid value: integer `" + std::string(tok) + "`, expected u64");
    uint64_t v = 0;
    for (char d : tok) {
      // Tests before multiplying, so v cannot wrap. With v at 1844674407370955161 a next digit of
      // 5 just reaches UINT64_MAX, while 6 lowers the bound by one and fails.
      if (v > (UINT64_MAX - static_cast<uint64_t>(d - '0')) / 10) fail("number out of range");
      v = v * 10 + static_cast<uint64_t>(d - '0');
    }
    return v;
  }

  std::optional<uint64_t> read_optional_u64() {
    if (peek() == 'n') {
      read_literal("null");
      return std::nullopt;
    }
    return read_u64();
  }

  void read_literal(std::string_view word) {
    // Near the end of the text substr comes out shorter and so does not match. Extra letters, as
    // in "nullx", are caught by the caller's next separator check.
    if (s_.substr(pos_, word.size()) != word) fail("expected ident");
    pos_ += word.size();
  }

  // Consumes one value of any kind and discards it. Its syntax and depth are still checked, so a
  // broken value under an unknown key fails the whole read.
  void skip_value() {
    char c = peek();
    if (c == '"') {
      read_string();
    } else if (c == '{') {
      enter();
      ++pos_;
      // An empty object is handled apart because the loop demands a key each time round; that is
      // also why a comma before the closing brace fails.
      if (peek() == '}') {
        ++pos_;
      } else {
        for (;;) {
          read_string();
          expect(':', "`:`");
          skip_value();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          expect('}', "`,` or `}`");
          break;
        }
      }
      leave();
    } else if (c == '[') {
      enter();
      ++pos_;
      if (peek() == ']') {
        ++pos_;
      } else {
        for (;;) {
          skip_value();
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          expect(']', "`,` or `]`");
          break;
        }
      }
      leave();
    } else if (c == 't') {
      read_literal("true");
    } else if (c == 'f') {
      read_literal("false");
    } else if (c == 'n') {
      read_literal("null");
    } else {
      bool integer;
      number_token(integer);
    }
  }

  // A list of T read by `item`.
  template <typename F>
  auto read_array(F item, const char* expected) {
    // `item` must consume exactly one value per call; its return type sets the element type.
    // `expected` is used just for the message.
    if (peek() != '[') fail("invalid type: " + kind_text() + ", expected " + expected);
    enter();
    ++pos_;
    std::vector<decltype(item())> out;
    if (peek() == ']') {
      ++pos_;
    } else {
      for (;;) {
        out.push_back(item());
        if (peek() == ',') {
          ++pos_;
          continue;
        }
        expect(']', "`,` or `]`");
        break;
      }
    }
    leave();
    return out;
  }

  // A record as an object or an array of its fields in order. `fields` names them; `set`
  // reads the value of field i. Required fields must be present.
  template <typename Set>
  void read_record(const std::vector<std::string_view>& fields, const std::vector<bool>& required, Set set,
                   const char* expected) {
    // `fields` and `required` must have the same length, and `set` must consume exactly one value.
    // The position of a name in `fields` is both the index given to `set` and its place in the
    // array form, so reordering the names changes both.
    std::vector<bool> seen(fields.size(), false);
    char c = peek();
    if (c == '{') {
      enter();
      ++pos_;
      if (peek() == '}') {
        ++pos_;
      } else {
        for (;;) {
          std::string key = read_string();
          expect(':', "`:`");
          auto it = std::find(fields.begin(), fields.end(), key);
          if (it == fields.end()) {
            // Unknown keys are ignored and may repeat; a known key may appear once.
            skip_value();
          } else {
            size_t i = static_cast<size_t>(it - fields.begin());
            if (seen[i]) fail("duplicate field `" + key + "`");
            seen[i] = true;
            set(i);
          }
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          expect('}', "`,` or `}`");
          break;
        }
      }
      leave();
      for (size_t i = 0; i < fields.size(); ++i)
        if (required[i] && !seen[i]) fail("missing field `" + std::string(fields[i]) + "`");
    } else if (c == '[') {
      enter();
      ++pos_;
      // Counts the values read so far. In array form an entry ["paragraph", 2] sets kind and frame
      // and leaves page unset.
      size_t i = 0;
      if (peek() != ']') {
        for (;;) {
          if (i < fields.size()) {
            set(i);
            seen[i] = true;
          } else {
            // Array values have no names, so a surplus one cannot be skipped like an unknown key.
            fail("trailing characters");
          }
          ++i;
          if (peek() == ',') {
            ++pos_;
            continue;
          }
          break;
        }
      }
      // Runs before the closing bracket is checked. Optional fields at the end may be left off,
      // but a story given as ["s1", "Head"] lacks its entries and fails with "invalid length 2".
      for (size_t k = i; k < fields.size(); ++k)
        if (required[k]) fail("invalid length " + std::to_string(i) + ", expected " + expected);
      expect(']', "`,` or `]`");
      leave();
    } else {
      fail("invalid type: " + kind_text() + ", expected " + expected);
    }
  }

  sidecar::Entry read_entry() {
    sidecar::Entry e;
    // An absent frame or page and an explicit null both leave the field without a value from the
    // file.
    read_record({"kind", "frame", "page"}, {true, false, false},
                [&](size_t i) {
                  if (i == 0) e.kind = read_string();
                  else if (i == 1) e.frame = read_optional_u64();
                  else e.page = read_optional_u64();
                },
                "struct Entry");
    return e;
  }

  SidecarStory read_story() {
    SidecarStory s;
    // The case numbers below follow this order of names.
    read_record({"id", "head", "chars", "frames", "entries"}, {false, true, false, false, true},
                [&](size_t i) {
                  switch (i) {
                    case 0: s.id = read_string(); break;
                    case 1: s.head = read_string(); break;
                    case 2: s.chars = read_u64(); break;
                    case 3: s.frames = read_array([&] { return read_string(); }, "a sequence"); break;
                    default: s.entries = read_array([&] { return read_entry(); }, "a sequence"); break;
                  }
                },
                "struct SidecarStory");
    return s;
  }

  Sidecar read_sidecar_record() {
    Sidecar s;
    read_record({"generator", "source", "stories"}, {false, false, true},
                [&](size_t i) {
                  if (i == 0) s.generator = read_string();
                  else if (i == 1) s.source = read_string();
                  else s.stories = read_array([&] { return read_story(); }, "a sequence");
                },
                "struct Sidecar");
    return s;
  }
};

}  // namespace

std::expected<Sidecar, std::string> parse_sidecar(std::string_view text) {
  try {
    // The result owns its strings, so it stays valid after the text is gone.
    return JsonReader(text).read_root();
  } catch (const JsonReader::Failure& f) {
    return std::unexpected(f.message);
  }
}

std::expected<Sidecar, std::string> read_sidecar(const std::filesystem::path& path) {
  auto bytes = support::read_file(path);
  if (!bytes) return std::unexpected(support::error_text(bytes.error()));
  // A view onto the bytes read above, which live until parsing has finished.
  std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Checked once up front, because read_string copies bytes outside escapes as they are.
  if (!support::is_valid_utf8(text)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
  return parse_sidecar(text);
}

namespace {

// These words are compared with the kind strings of the sidecar entries, so they must stay spelled
// as the sidecar spells them.
std::string_view block_kind(const udm::Block& b) {
  if (b.paragraph()) return "paragraph";
  if (b.table()) return "table";
  return "image";
}

// What an anchored block takes over from its host paragraph.
struct HostPlacement {
  std::string frame;
  std::optional<std::string> page_name;
  uint64_t page_index;
  std::array<double, 4> bbox;
};

// A usable placement of a paragraph: frame, page index and a four-number box.
std::optional<HostPlacement> host_placement(const udm::PropertyMap& ext) {
  auto frame = ext.text("frame");
  auto page = ext_page_index(ext.get("page_index"));
  const udm::PropertyValue* bbox = ext.get("bbox");
  if (!frame || !page || !bbox || !bbox->as_list() || bbox->as_list()->size() != 4) return std::nullopt;
  std::array<double, 4> box{};
  for (size_t i = 0; i < 4; ++i) {
    const udm::PropertyValue& v = (*bbox->as_list())[i];
    // A coordinate may be held as a number or as decimal text. One that is neither makes the whole
    // placement unusable instead of leaving a zero in the box.
    if (const double* d = v.as_number()) box[i] = *d;
    else if (const std::string* s = v.as_string()) {
      auto d = support::parse_decimal(*s, true);
      if (!d) return std::nullopt;
      box[i] = *d;
    } else {
      return std::nullopt;
    }
  }
  HostPlacement h{std::string(*frame), std::nullopt, *page, box};
  if (auto name = ext.text("page_name")) h.page_name = std::string(*name);
  return h;
}

}  // namespace

void apply_sidecar(const Sidecar& sidecar, std::vector<udm::Block>& body, const layout::LayoutResult& layout,
                   std::vector<udm::ModelDiagnostic>& diags) {
  struct Group {
    std::string story;
    std::vector<size_t> blocks;
  };
  // A group is a run of blocks of one story, as indexes into body. Blocks without a story, or
  // anchored ones, are passed over and do not end the run; a story that resumes after another one
  // starts a new group.
  std::vector<Group> groups;
  for (size_t i = 0; i < body.size(); ++i) {
    const udm::BlockMeta& meta = body[i].meta();
    if (!meta.story || meta.ext.contains("anchored_in")) continue;
    if (groups.empty() || groups.back().story != *meta.story) groups.push_back({*meta.story, {}});
    groups.back().blocks.push_back(i);
  }
  // Each sidecar story serves at most one group, so stories with the same opening text and block
  // count are paired in order.
  std::vector<bool> used(sidecar.stories.size(), false);
  uint64_t replaced = 0, unmatched = 0, moved = 0, off_pages = 0;
  for (const Group& g : groups) {
    // A group has at least one block, so front is valid. Without a frame_chain list on that block
    // the group is passed over and not counted as unmatched.
    const udm::PropertyValue* chain = body[g.blocks.front()].meta().ext.get("frame_chain");
    if (!chain || !chain->as_list()) continue;
    std::vector<std::string> frames;
    for (const udm::PropertyValue& v : *chain->as_list())
      if (const std::string* s = v.as_string()) frames.push_back(*s);
    std::string head;
    size_t head_chars = 0;
    for (size_t idx : g.blocks) {
      // Paragraphs are added whole, with nothing between them, until 64 characters are reached.
      // Tables and images add no text.
      if (head_chars >= 64) break;
      const udm::Paragraph* p = body[idx].paragraph();
      if (!p) continue;
      for (const udm::TextRun& r : p->runs) {
        std::string t = udm::run_content_text(r.content);
        head += t;
        head_chars += support::count_scalars(t);
      }
    }
    // The last paragraph added may overshoot: 50 characters plus 30 make 80, cut back to 64.
    // Decoding finds the byte length of those 64, so the cut does not split a multi-byte
    // character.
    if (head_chars > 64) {
      size_t pos = 0;
      for (size_t n = 0; n < 64; ++n) support::decode_utf8(head, pos);
      head.resize(pos);
    }
    // The value one past the last index means that no match was found.
    size_t match = sidecar.stories.size();
    for (size_t k = 0; k < sidecar.stories.size(); ++k)
      if (!used[k] && sidecar.stories[k].head == head && sidecar.stories[k].entries.size() == g.blocks.size()) {
        match = k;
        break;
      }
    if (match == sidecar.stories.size()) {
      ++unmatched;
      push_diag_string(diags, udm::Severity::Warning, "IDML022",
                       "story " + g.story + ": no sidecar story with the same first 64 characters and " +
                           std::to_string(g.blocks.size()) + " block(s); left in its first frame");
      continue;
    }
    // Set before the checks below, so a group that fails them still uses up its sidecar story.
    used[match] = true;
    const SidecarStory& s = sidecar.stories[match];
    // The match required equal counts, so entries[i] exists for each block.
    bool kinds_match = true;
    for (size_t i = 0; i < g.blocks.size(); ++i)
      if (block_kind(body[g.blocks[i]]) != s.entries[i].kind) {
        kinds_match = false;
        break;
      }
    if (!kinds_match) {
      push_diag_string(diags, udm::Severity::Warning, "IDML022",
                       "story " + g.story + ": sidecar block kinds differ from the parser's; left in its first frame");
      continue;
    }
    // Entries name a frame by its index in the chain, so the two chains must be equally long for
    // an index to fit both. No block of the group has been changed up to here.
    if (s.frames.size() != frames.size()) {
      push_diag_string(diags, udm::Severity::Warning, "IDML022",
                       "story " + g.story + ": sidecar has " + std::to_string(s.frames.size()) +
                           " frames in the chain but the IDML has " + std::to_string(frames.size()) +
                           "; left in its first frame");
      continue;
    }
    for (size_t i = 0; i < g.blocks.size(); ++i) {
      const sidecar::Entry& e = s.entries[i];
      // An entry without a frame leaves its block where it is.
      if (!e.frame) continue;
      if (*e.frame >= frames.size()) {
        ++off_pages;
        continue;
      }
      const std::string& frame = frames[*e.frame];
      udm::PropertyMap& ext = body[g.blocks[i]].meta().ext;
      // A block already in the right frame is neither rewritten nor counted as moved.
      if (auto current = ext.text("frame"); current && *current == frame) continue;
      auto ref = layout.frame_boxes.find(frame);
      if (ref == layout.frame_boxes.end()) {
        ++off_pages;
        continue;
      }
      // Stays empty when no page record has this index; the placement is still written.
      std::optional<std::string> page_name;
      for (const layout::PageRecord& p : layout.pages)
        if (p.index == ref->second.page_index) {
          page_name = p.name;
          break;
        }
      set_frame_placement_ext(ext, frame, ref->second.page_index, page_name, ref->second.bbox);
      ++moved;
    }
    // Counts stories that passed the checks, even if none of their blocks had to move.
    ++replaced;
  }
  // Anchored blocks follow their host paragraph; a block anchored in an anchored story follows
  // one pass later. The anchoring has no cycles, so body size + 1 passes always suffice.
  for (size_t pass = 0; pass <= body.size(); ++pass) {
    // Rebuilt on each pass, since the last one may have moved a host. If C is anchored in B and B
    // in A, the first pass brings B to A's frame, the second brings C there, and the third changes
    // nothing and ends the loop.
    std::unordered_map<std::string, HostPlacement> hosts;
    for (const udm::Block& b : body)
      if (const udm::Paragraph* p = b.paragraph())
        if (auto h = host_placement(p->meta.ext)) hosts.insert_or_assign(p->id, std::move(*h));
    bool changed = false;
    for (udm::Block& b : body) {
      udm::PropertyMap& ext = b.meta().ext;
      auto host_id = ext.text("anchored_in");
      if (!host_id) continue;
      auto h = hosts.find(std::string(*host_id));
      // A host that is not in the body or has no usable placement leaves its anchored block as it
      // is.
      if (h == hosts.end()) continue;
      // Comparing the frame is what lets the passes come to rest: once it equals the host's, the
      // block no longer counts as changed.
      if (auto frame = ext.text("frame"); frame && *frame == h->second.frame) continue;
      set_frame_placement_ext(ext, h->second.frame, h->second.page_index, h->second.page_name, h->second.bbox);
      changed = true;
    }
    if (!changed) break;
  }
  if (off_pages > 0)
    push_diag_string(diags, udm::Severity::Warning, "IDML023",
                     std::to_string(off_pages) + " block(s) point to frames that are not on any page; left in their first frame");
  // Added on every run, even when no story matched, so the counts and the sidecar's generator are
  // on record.
  push_diag_string(diags, udm::Severity::Info, "IDML021",
                   "sidecar applied: " + std::to_string(replaced) + " threaded stor" + (replaced == 1 ? "y" : "ies") +
                       " re-placed (" + std::to_string(unmatched) + " unmatched), " + std::to_string(moved) +
                       " block(s) moved to their composed frame (" + sidecar.generator + ")");
}

}  // namespace idml
