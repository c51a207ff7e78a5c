// InDesign GREP dialect -> PCRE2, and the quoted form of an expression for messages.
#include <unicode/uchar.h>

#include <cstdio>

#include "support/utf8.h"
#include "udm/grep.h"

namespace udm {
namespace {

// Decodes to whole code points so the translator can look one character ahead by index without
// landing inside a multi-byte sequence. The byte length is only a capacity hint.
std::vector<char32_t> decode_all(std::string_view text) {
  std::vector<char32_t> out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) out.push_back(support::decode_utf8(text, pos));
  return out;
}

// What a `~` sequence stands for; none for an unknown letter.
std::optional<std::string_view> metacharacter(char32_t c) {
  // The caller appends the result to the pattern unescaped. That is why `$` and `\p{Han}` work as
  // pattern syntax here, while the other entries are plain characters.
  switch (c) {
    case U'~': return "\u2011";
    case U'-': return "\u00AD";
    case U's': return "\u202F";
    case U'S': return "\u00A0";
    case U'm': return "\u2003";
    case U'>': return "\u2002";
    case U'<': return "\u2009";
    case U'|': return "\u200A";
    case U'/': return "\u2007";
    case U'.': return "\u2008";
    case U'f': return "\u2001";
    case U'3': return "\u2004";
    case U'4': return "\u2005";
    case U'%': return "\u2006";
    case U'8': return "\u2022";
    case U'e': return "\u2026";
    case U'_': return "\u2014";
    case U'=': return "\u2013";
    case U'{': return "\u201C";
    case U'}': return "\u201D";
    case U'[': return "\u2018";
    case U']': return "\u2019";
    case U'y': return "\x08";
    case U'i': return "\x07";
    case U'h': return "\x03";
    case U'x': return "\x19";
    case U'j': return "\u200B";
    case U'n': return "\u2028";
    case U'b': return "$";
    case U'K': return "\\p{Han}";
    case U'a': return "\uFFFC";
    default: return std::nullopt;
  }
}

}  // namespace

std::expected<std::string, std::string> translate_grep_expression(std::string_view expression) {
  const std::vector<char32_t> cs = decode_all(expression);
  std::string out;
  out.reserve(expression.size() + 16);
  bool in_class = false;
  bool negated = false;       // the class already has its negating ^
  size_t class_position = 0;  // members written since the class opened

  size_t i = 0;
  const size_t n = cs.size();
  // Handles the character after a backslash at cs[i] (the backslash itself). False: the
  // expression ended with it and the pass is over.
  auto escape = [&]() -> std::expected<bool, std::string> {
    // A lone trailing backslash is kept, and moving `i` to the end also stops the caller that
    // ignores the false result.
    if (i + 1 >= n) {
      out += '\\';
      i = n;
      return false;
    }
    char32_t c = cs[i + 1];
    i += 2;
    switch (c) {
      // PCRE2 by default rejects these four letter escapes, so they become Unicode property
      // classes, the capitals as their complements.
      case U'l': out += "\\p{Ll}"; break;
      case U'u': out += "\\p{Lu}"; break;
      case U'L': out += "\\P{Ll}"; break;
      case U'U': out += "\\P{Lu}"; break;
      case U'r': out += "$"; break;
      case U'K': return std::unexpected(std::string("\\K (keep) is not supported"));
      default:
        // Both characters are consumed together, so the bracket in `\[` never opens a class and
        // the tilde in `\~` never starts a metacharacter.
        out += '\\';
        support::append_utf8(out, c);
    }
    return true;
  };
  auto tilde = [&]() -> std::expected<void, std::string> {
    if (i + 1 >= n) return std::unexpected(std::string("dangling ~"));
    char32_t c = cs[i + 1];
    auto rep = metacharacter(c);
    // Unlike an unknown backslash escape, which passes through, an unknown tilde sequence fails
    // the whole translation.
    if (!rep) return std::unexpected("unknown InDesign metacharacter ~" + support::utf8_of(c));
    out += *rep;
    i += 2;
    return {};
  };

  while (i < n) {
    const char32_t c = cs[i];
    if (!in_class) {
      if (c == U'\\') {
        auto r = escape();
        if (!r) return std::unexpected(r.error());
        if (!*r) break;
      } else if (c == U'~') {
        if (auto r = tilde(); !r) return std::unexpected(r.error());
      } else {
        if (c == U'[') {
          in_class = true;
          negated = false;
          class_position = 0;
        }
        support::append_utf8(out, c);
        ++i;
      }
      continue;
    }
    // Inside a bracket class.
    switch (c) {
      case U'^':
        if (class_position == 0 && !negated) {
          out += '^';  // negation; a ] right after is still a member
          negated = true;
        } else if (class_position == 0) {
          out += "\\^";  // a second ^ is a member: [^^] is "not a caret"
          class_position = 1;
        } else {
          out += '^';
          ++class_position;
        }
        ++i;
        break;
      case U']':
        if (class_position == 0) {
          // With no member yet, `]` cannot close the class: `[]a]` comes out as `[\]a]`.
          out += "\\]";
          class_position = 1;
        } else {
          out += ']';
          in_class = false;
        }
        ++i;
        break;
      case U'[':
        if (i + 1 < n && cs[i + 1] == U':') {
          // A POSIX class is copied through its closing bracket.
          out += "[:";
          i += 2;
          while (i < n) {
            support::append_utf8(out, cs[i]);
            // The index moves past the bracket before the loop stops, so in `[[:alpha:]]` the
            // second `]` is left to close the outer class. Without a closing bracket the copy runs
            // to the end of the input.
            if (cs[i++] == U']') break;
          }
        } else {
          // A bracket that starts no POSIX class is a literal member, since classes do not nest
          // here.
          out += "\\[";
          ++i;
        }
        ++class_position;
        break;
      case U'-':
        // Of two adjacent hyphens the first is escaped: `[a--]` becomes `[a\--]`.
        out += (i + 1 < n && cs[i + 1] == U'-') ? "\\-" : "-";
        ++class_position;
        ++i;
        break;
      case U'&':
        out += "\\&";
        ++class_position;
        ++i;
        break;
      case U'\\': {
        // Counted before the escape is translated, so the `]` in `[\l]` closes the class instead
        // of becoming a member.
        ++class_position;
        auto r = escape();
        if (!r) return std::unexpected(r.error());
        break;
      }
      case U'~':
        ++class_position;
        if (auto r = tilde(); !r) return std::unexpected(r.error());
        break;
      default:
        support::append_utf8(out, c);
        ++class_position;
        ++i;
    }
  }
  return out;
}

// Escapes quotes, backslashes and invisible characters so that a message shows exactly what the
// expression holds.
std::string quote_grep_expression(std::string_view expression) {
  std::string out = "\"";
  size_t pos = 0;
  while (pos < expression.size()) {
    char32_t c = support::decode_utf8(expression, pos);
    switch (c) {
      case U'\\': out += "\\\\"; continue;
      case U'"': out += "\\\""; continue;
      case U'\t': out += "\\t"; continue;
      case U'\r': out += "\\r"; continue;
      case U'\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    int8_t type = u_charType(static_cast<UChar32>(c));
    if (type == U_CONTROL_CHAR || type == U_FORMAT_CHAR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned>(c));
      out += buf;
    } else {
      support::append_utf8(out, c);
    }
  }
  out += '"';
  return out;
}

}  // namespace udm
