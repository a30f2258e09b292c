// kwtool doc: the keyword dictionary of one or more instruments as one static HTML page
// (or Markdown): layouts in header order, one entry per keyword definition, a filter.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary.h"
#include "kw_public.h"
#include "tool.h"

namespace kwtool {
namespace {

// Builds one document from a keyword dictionary and delivers it to standard output or to a file.
// The parsed options sit in the shared opt; run checks them, refuses an unusable output path
// before the load, loads the dictionary, renders it into one string and hands that over. Both
// renderers call places for each instrument first, because the links between layout tables and
// keyword entries rest on the ids and indices it works out. Text from the dictionary passes
// through html or markdown on its way to the page, and through id_part where it becomes part of an
// anchor. The HTML page carries its filter script along with a hash of it, so the two have to
// match byte for byte.
struct DocOptions {
  Source source;
  std::string format = "html";
  std::string output;
  // Read twice: by output_usable before the load and again by write_output just before the rename.
  bool force = false;
};

// Filled by the command line parser through the references add_doc gives it, then read by run,
// output_usable and write_output. It has to outlive the parse, hence its place at namespace scope.
DocOptions opt;

// ---- Texts -------------------------------------------------------------------------------

// A dictionary text for the page: it can never become markup, whatever the dictionary
// holds.
std::string html(std::string_view text) { return markup_text(text); }

// The same for a Markdown table cell: HTML's characters as references (Markdown passes
// markup through), and every character Markdown gives a meaning behind a backslash.
std::string markdown(std::string_view text) {
  std::string out;
  // Goes character by character over the input, so the "&" of a reference just added is not
  // escaped a second time. An input of a|b<c comes out as a, backslash, |, b, &lt;, c.
  for (char c : shown_text(text)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default:
        if (std::strchr("\\`*_[]#|~", c) != nullptr) out += '\\';
        out += c;
    }
  }
  return out;
}

// A part of an element id: letters, digits and "-" as they are, every other byte as
// "_" and two hexadecimal digits, so that parts joined by "." give distinct ids.
std::string id_part(std::string_view text) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    // The escape character "_" and the joining "." are themselves escaped, which keeps two
    // different texts from giving the same part: "A.B" becomes "A_2EB" and "A_B" becomes "A_5FB".
    // The result needs no further escaping in an attribute or a link target. The loop variable is
    // unsigned because isalnum must not be given a negative value.
    if (std::isalnum(c) != 0 || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '_';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// ---- What the page shows -------------------------------------------------------------------

using dictionary::Definition;
using dictionary::Instrument;
using dictionary::Layout;

// Where each definition is used and what its entry is called, for one instrument.
struct Places {
  std::vector<std::string> layout_ids;               // by layout
  std::vector<std::string> entry_ids;                // by definition ("" for commentary)
  std::vector<std::vector<std::pair<std::size_t, std::size_t>>> uses;  // by definition: (layout, position from 1)
  std::vector<std::size_t> entries;                  // the keyword definitions in entry order
};

// The indices in the result refer to the layouts and definitions of this very instrument, so a
// Places must be used with the `ins` it was made from.
Places places(const Instrument &ins) {
  Places p;
  const std::string code = id_part(ins.code);
  std::map<std::string, int> seen_layouts;
  for (const Layout &l : ins.layouts) {
    const int n = ++seen_layouts[l.name];
    p.layout_ids.push_back("l." + code + "." + id_part(l.name) + (n > 1 ? "." + std::to_string(n) : ""));
  }
  // Sized before the loop below, which indexes it by definition. Layout entries are such indices
  // and must be smaller than the number of definitions.
  p.uses.resize(ins.definitions.size());
  for (std::size_t l = 0; l < ins.layouts.size(); ++l) {
    // Walking layouts and entries in order leaves each list of uses sorted by layout, then
    // position. A definition placed twice in one layout is listed twice. Commentary takes up a
    // position too, so a keyword right after one opening commentary has position 2.
    for (std::size_t i = 0; i < ins.layouts[l].entries.size(); ++i) p.uses[ins.layouts[l].entries[i]].push_back({l, i + 1});
  }
  for (std::size_t d = 0; d < ins.definitions.size(); ++d) {
    if (!ins.definitions[d].commentary()) p.entries.push_back(d);
  }
  // Stable, so definitions that share a keyword stay in the order of the source. The numbering of
  // their ids below depends on that. The comparison is by byte value, which puts digits before
  // capitals and "-" before both.
  std::stable_sort(p.entries.begin(), p.entries.end(), [&](std::size_t a, std::size_t b) {
    return ins.definitions[a].keyword < ins.definitions[b].keyword;
  });
  // Filled for keyword definitions; a commentary definition keeps the empty string, and nothing
  // may link to it.
  p.entry_ids.resize(ins.definitions.size());
  std::map<std::string, int> seen_keywords;
  for (std::size_t d : p.entries) {
    const std::string &k = ins.definitions[d].keyword;
    // The first definition of a keyword gets the plain id and later ones a number: two definitions
    // of GAIN under instrument X give "k.X.GAIN" and "k.X.GAIN.2". A "." inside a keyword is
    // escaped by id_part, so the suffix can't be mistaken for part of another keyword.
    const int n = ++seen_keywords[k];
    p.entry_ids[d] = "k." + code + "." + id_part(k) + (n > 1 ? "." + std::to_string(n) : "");
  }
  return p;
}

std::string row_id(const Places &p, std::size_t layout, std::size_t position) {
  return p.layout_ids[layout] + "." + std::to_string(position);
}

// Adds a bare "s" except for exactly one: "0 layouts", "1 layout", "2 layouts". It suits words
// whose plural is formed that way.
std::string plural(std::size_t n, const char *word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

std::string keyword_count(const Instrument &ins) {
  std::size_t n = 0;
  // Commentary is left out so that the number agrees with the rows of the instrument's keyword
  // table, which is built from Places::entries.
  for (const Definition &d : ins.definitions) n += d.commentary() ? 0 : 1;
  return plural(n, "keyword definition");
}

// A width of zero or less gives an empty cell, not a number.
std::string width_text(const Definition &d) {
  const int w = dictionary::width(d.datatype);
  return w > 0 ? std::to_string(w) : "";
}

// Returns the codes joined by ", " and not escaped; the renderers pass the result through html or
// markdown.
std::string instrument_list(const dictionary::Dictionary &dict) {
  std::string out;
  for (const Instrument &ins : dict.instruments) out += (out.empty() ? "" : ", ") + ins.code;
  return out;
}

// ---- HTML ----------------------------------------------------------------------------------

// The filter: the rows of every table whose keyword or comment holds the text typed,
// letter case aside; a table with no such row is hidden with its heading. Without
// script the page shows everything and no field.
constexpr std::string_view kScript = R"JS(
(function () {
  var box = document.getElementById("filter");
  var count = document.getElementById("count");
  var rows = Array.prototype.slice.call(document.querySelectorAll("main tbody tr"));
  var texts = rows.map(function (r) {
    var k = r.querySelector(".kw"), c = r.querySelector(".c");
    return ((k ? k.textContent : "") + " " + (c ? c.textContent : "")).toLowerCase();
  });
  var sections = Array.prototype.slice.call(document.querySelectorAll("section.layout, section.keywords"));
  var owner = rows.map(function (r) { return sections.indexOf(r.closest("section")); });
  var shownIn = sections.map(function () { return 0; });
  function apply() {
    var q = box.value.trim().toLowerCase(), shown = 0, i;
    for (i = 0; i < sections.length; i++) shownIn[i] = 0;
    for (i = 0; i < rows.length; i++) {
      var hit = q === "" || texts[i].indexOf(q) !== -1;
      if (rows[i].hidden === hit) rows[i].hidden = !hit;
      if (hit) { shown++; shownIn[owner[i]]++; }
    }
    for (i = 0; i < sections.length; i++) {
      var hide = shownIn[i] === 0;
      if (sections[i].hidden !== hide) sections[i].hidden = hide;
    }
    count.textContent = q === "" ? "" : shown + " of " + rows.length + " rows match";
  }
  document.getElementById("search").hidden = false;
  box.addEventListener("input", apply);
  apply();
})();
)JS";

// The class names here are those html_instrument and html_cells write: "n" for numbers, "kw" for
// keywords, "com" for commentary rows. The tr:target rule colours the row a link has just jumped
// to, so a "Used in" link shows its place in a long layout.
constexpr std::string_view kStyle = R"CSS(
body { font: 14px/1.45 system-ui, sans-serif; margin: 0 2em 3em; color: #111; background: #fff; }
header { position: sticky; top: 0; background: #fff; border-bottom: 1px solid #bbb; padding: .3em 0 .6em; z-index: 1; }
h1 { font-size: 1.5em; margin: .4em 0 .2em; }
h2 { margin-top: 1.6em; border-bottom: 2px solid #345; }
h3 { margin: 1.2em 0 .3em; }
p { margin: .3em 0; }
table { border-collapse: collapse; margin: .3em 0 1em; }
th, td { border: 1px solid #ccc; padding: 2px 7px; text-align: left; vertical-align: top; }
thead th { background: #eef1f5; position: sticky; top: 0; }
td.n { text-align: right; }
.kw { font-family: ui-monospace, "DejaVu Sans Mono", monospace; white-space: nowrap; }
tr.com td { color: #555; font-style: italic; }
tr:target { background: #fff3b0; }
input { font: inherit; padding: 2px 6px; width: 22em; }
output { color: #555; margin-left: 1em; }
)CSS";

// ---- SHA-256, for the page's content policy: only the filter's own script may run.

std::array<std::uint8_t, 32> sha256(std::string_view data) {
  static const std::uint32_t k[64] = {
      0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
      0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
      0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
      0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
      0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
      0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
      0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
      0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
  std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                        0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  std::string m(data);
  // The length is taken from the input, not from the padded copy, and counted in bits.
  const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
  // Padding fills the message up to whole blocks of 64 bytes: one marker byte, zeros up to 56
  // modulo 64, then eight bytes of length. Three bytes of input grow to 4, 56 and 64, one block;
  // 56 bytes grow to 57, 120 and 128, two blocks.
  m += '\x80';
  while (m.size() % 64 != 56) m += '\0';
  // Most significant byte first: for three bytes of input, 24 bits, this adds seven zero bytes and
  // then 0x18.
  for (int i = 7; i >= 0; --i) m += static_cast<char>((bits >> (8 * i)) & 0xff);
  // `n` must lie between 1 and 31, as a shift by 32 is undefined for a 32-bit value. The calls
  // below use 2 to 25.
  auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };
  for (std::size_t block = 0; block < m.size(); block += 64) {
    std::uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
      // Read as unsigned bytes: a plain char may be signed, and a byte of 0x80 or above would then
      // spread its sign over the upper bits of the word.
      const auto *b = reinterpret_cast<const unsigned char *>(m.data() + block + 4 * i);
      w[i] = (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) | b[3];
    }
    // The 16 words read from the block are stretched to 64, each new one made from four earlier
    // ones. The additions here and in the rounds are meant to wrap at 32 bits, which unsigned
    // arithmetic guarantees.
    for (int i = 16; i < 64; ++i) {
      const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
      const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
      const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
      // The eight working values move down one place per round. The order matters: each is copied
      // before it is overwritten, and `a` comes last because the move to `b` needs its old value.
      hh = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = b;
      b = a;
      a = t1 + t2;
    }
    const std::uint32_t add[8] = {a, b, c, d, e, f, g, hh};
    // The round results are added to the state, not stored over it, and the next block starts from
    // the sum. This is why blocks have to be taken in order.
    for (int i = 0; i < 8; ++i) h[i] += add[i];
  }
  std::array<std::uint8_t, 32> out{};
  // Splits the eight words into bytes, highest first, whatever the machine's byte order. Byte 5,
  // for instance, is h[1] shifted right by 16.
  for (int i = 0; i < 32; ++i) out[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(h[i / 4] >> (24 - 8 * (i % 4)));
  return out;
}

// Takes three bytes at a time and turns them into four digits of six bits. The 32 bytes make ten
// full groups and one of two bytes, so the result has 44 characters and ends in a single "=".
std::string base64(const std::array<std::uint8_t, 32> &bytes) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes past the end count as zero here; the tests below then write "=" where a digit would
    // have come from missing bytes alone.
    const std::uint32_t n = (std::uint32_t{bytes[i]} << 16) | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                            (i + 2 < bytes.size() ? bytes[i + 2] : 0);
    out += digits[(n >> 18) & 63];
    out += digits[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? digits[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? digits[n & 63] : '=';
  }
  return out;
}

// Appends the five cells Type, Width, Default, Use and Comment, shared by the layout rows and the
// keyword entries. A change in their order or number has to be made in both table headings of
// html_instrument too. The filter script finds the comment by class "c".
void html_cells(std::string &out, const Definition &d) {
  out += "<td>" + html(dictionary::type_words(d.datatype)) + "</td><td class=\"n\">" + width_text(d) + "</td><td>" +
         html(d.default_val) + "</td><td>" + dictionary::use_words(d.optional) + "</td><td class=\"c\">" +
         html(d.comment) + "</td>";
}

// Appends one section for the instrument, holding a section per layout and one for its keywords.
// The filter script assigns a row to its nearest enclosing section and hides that one when no row
// in it matches, so each table needs a section of its own.
void html_instrument(std::string &out, const Instrument &ins) {
  const Places p = places(ins);
  const std::string code = html(ins.code);
  out += "<section class=\"instrument\" id=\"i." + id_part(ins.code) + "\">\n<h2>Instrument " + code + "</h2>\n<p>" +
         plural(ins.layouts.size(), "layout") + ", " + keyword_count(ins) + ".";
  if (!ins.layouts.empty()) {
    out += " Layouts:";
    for (std::size_t l = 0; l < ins.layouts.size(); ++l) {
      out += std::string(l == 0 ? " " : ", ") + "<a href=\"#" + p.layout_ids[l] + "\">" + html(ins.layouts[l].name) +
             "</a>";
    }
  }
  // Closes the list of layouts with a full stop if there was one. Without layouts the sentence has
  // already ended after the counts, and a space is enough.
  out += std::string(ins.layouts.empty() ? " " : ". ") + "<a href=\"#k." + id_part(ins.code) + "\">Keywords</a>.</p>\n";
  for (std::size_t l = 0; l < ins.layouts.size(); ++l) {
    const Layout &layout = ins.layouts[l];
    out += "<section class=\"layout\" id=\"" + p.layout_ids[l] + "\" data-instrument=\"" + code +
           "\" data-layout=\"" + html(layout.name) + "\">\n<h3>Layout " + html(layout.name) + "</h3>\n";
    out += "<table>\n<thead><tr><th>#</th><th>Keyword</th><th>Type</th><th>Width</th><th>Default</th><th>Use</th>"
           "<th>Comment</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
      const std::size_t di = layout.entries[i];
      const Definition &d = ins.definitions[di];
      const std::string id = row_id(p, l, i + 1);
      // A commentary entry has no keyword, hence no entry to link to and an empty id in entry_ids.
      // The row still has the seven cells of the heading, and its number still counts, so the
      // positions shown match those in "Used in".
      if (d.commentary()) {
        out += "<tr class=\"com\" id=\"" + id + "\"><td class=\"n\">" + std::to_string(i + 1) +
               "</td><td></td><td>commentary</td><td></td><td></td><td></td><td class=\"c\">" + html(d.comment) +
               "</td></tr>\n";
        continue;
      }
      out += "<tr id=\"" + id + "\" data-keyword=\"" + html(d.keyword) + "\"><td class=\"n\">" +
             std::to_string(i + 1) + "</td><td class=\"kw\"><a href=\"#" + p.entry_ids[di] + "\">" + html(d.keyword) +
             "</a></td>";
      html_cells(out, d);
      out += "</tr>\n";
    }
    out += "</tbody>\n</table>\n</section>\n";
  }
  out += "<section class=\"keywords\" id=\"k." + id_part(ins.code) + "\" data-instrument=\"" + code +
         "\">\n<h3>Keywords of " + code + "</h3>\n";
  // Tells the reader that definitions no layout uses may be absent from the table below.
  if (!ins.unused_known) {
    out += "<p>The keywords its layouts use (a database gives no others).</p>\n";
  }
  out += "<table>\n<thead><tr><th>Keyword</th><th>Type</th><th>Width</th><th>Default</th><th>Use</th>"
         "<th>Comment</th><th>Used in</th></tr></thead>\n<tbody>\n";
  for (std::size_t di : p.entries) {
    const Definition &d = ins.definitions[di];
    out += "<tr class=\"entry\" id=\"" + p.entry_ids[di] + "\" data-keyword=\"" + html(d.keyword) +
           "\"><td class=\"kw\">" + html(d.keyword) + "</td>";
    html_cells(out, d);
    out += "<td>";
    // A definition can be loaded without any layout placing it; the cell then says so and is not
    // left empty.
    if (p.uses[di].empty()) out += "no layout";
    for (std::size_t u = 0; u < p.uses[di].size(); ++u) {
      const auto [l, position] = p.uses[di][u];
      out += std::string(u == 0 ? "" : ", ") + "<a href=\"#" + row_id(p, l, position) + "\">" +
             html(ins.layouts[l].name) + " " + std::to_string(position) + "</a>";
    }
    out += "</td></tr>\n";
  }
  // Ends two sections, the keywords and the instrument around them.
  out += "</tbody>\n</table>\n</section>\n</section>\n";
}

// Returns the whole page in memory, so an output file is not touched until rendering is done.
std::string render_html(const dictionary::Dictionary &dict) {
  const std::string instruments = instrument_list(dict);
  std::string out;
  out.reserve(4096 + 512 * dict.instruments.size());
  out += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
  // Nothing is fetched, and no script runs but the filter's.
  out += "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'; "
         "script-src 'sha256-" +
         base64(sha256(kScript)) + "'\">\n";
  out += "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n";
  out += std::string("<meta name=\"generator\" content=\"kwtool ") + html(KW_version()) + "\">\n";
  out += "<title>Keyword dictionary: " + html(instruments) + "</title>\n<style>" + std::string(kStyle) +
         "</style>\n</head>\n<body>\n<header>\n<h1>Keyword dictionary</h1>\n<p>From " + html(dict.name) +
         ". Instruments:";
  for (std::size_t i = 0; i < dict.instruments.size(); ++i) {
    out += std::string(i == 0 ? " " : ", ") + "<a href=\"#i." + id_part(dict.instruments[i].code) + "\">" +
           html(dict.instruments[i].code) + "</a>";
  }
  // The script looks up the ids "search", "filter" and "count". The paragraph starts hidden and
  // the script reveals it, so without script no dead field is shown. It stands outside main, where
  // the script collects its rows.
  out += ".</p>\n<p id=\"search\" hidden><label>Filter keywords: <input type=\"search\" id=\"filter\" "
         "placeholder=\"name or comment\" autocomplete=\"off\" spellcheck=\"false\"></label>"
         "<output id=\"count\"></output></p>\n</header>\n<main>\n";
  for (const Instrument &ins : dict.instruments) html_instrument(out, ins);
  // The script goes in exactly as it was hashed for the content policy above, its first and last
  // newline included. Any change to the text between the tags, even white space, would make the
  // browser refuse to run it.
  out += "</main>\n<script>" + std::string(kScript) + "</script>\n</body>\n</html>\n";
  return out;
}

// ---- Markdown ------------------------------------------------------------------------------

std::string md_cells(const Definition &d) {
  return " | " + markdown(dictionary::type_words(d.datatype)) + " | " + width_text(d) + " | " +
         markdown(d.default_val) + " | " + dictionary::use_words(d.optional) + " | " + markdown(d.comment) + " |";
}

std::string render_markdown(const dictionary::Dictionary &dict) {
  std::string out = "# Keyword dictionary\n\nFrom " + markdown(dict.name) + ". Instruments: " +
                    markdown(instrument_list(dict)) + ".\n";
  for (const Instrument &ins : dict.instruments) {
    const Places p = places(ins);
    // Markdown has no common syntax for heading ids, so an empty HTML anchor carries the id the
    // links point to.
    out += "\n## <a id=\"i." + id_part(ins.code) + "\"></a>Instrument " + markdown(ins.code) + "\n\n" +
           plural(ins.layouts.size(), "layout") + ", " + keyword_count(ins) + ".";
    for (std::size_t l = 0; l < ins.layouts.size(); ++l) {
      out += std::string(l == 0 ? " Layouts: " : ", ") + "[" + markdown(ins.layouts[l].name) + "](#" +
             p.layout_ids[l] + ")";
    }
    out += std::string(ins.layouts.empty() ? " " : ". ") + "[Keywords](#k." + id_part(ins.code) + ").\n";
    for (std::size_t l = 0; l < ins.layouts.size(); ++l) {
      const Layout &layout = ins.layouts[l];
      out += "\n### <a id=\"" + p.layout_ids[l] + "\"></a>Layout " + markdown(layout.name) + "\n\n";
      out += "| # | Keyword | Type | Width | Default | Use | Comment |\n|--:|---|---|--:|---|---|---|\n";
      for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        const std::size_t di = layout.entries[i];
        const Definition &d = ins.definitions[di];
        if (d.commentary()) {
          // Empty cells keep the seven columns in step with the heading; the link of the other
          // branch is left out because commentary has no entry id.
          out += "| " + std::to_string(i + 1) + " |  | commentary |  |  |  | " + markdown(d.comment) + " |\n";
          continue;
        }
        out += "| " + std::to_string(i + 1) + " | [" + markdown(d.keyword) + "](#" + p.entry_ids[di] + ")" +
               md_cells(d) + "\n";
      }
    }
    out += "\n### <a id=\"k." + id_part(ins.code) + "\"></a>Keywords of " + markdown(ins.code) + "\n\n";
    if (!ins.unused_known) out += "The keywords its layouts use (a database gives no others).\n\n";
    out += "| Keyword | Type | Width | Default | Use | Comment | Used in |\n|---|---|--:|---|---|---|---|\n";
    for (std::size_t di : p.entries) {
      const Definition &d = ins.definitions[di];
      out += "| <a id=\"" + p.entry_ids[di] + "\"></a>" + markdown(d.keyword) + md_cells(d) + " ";
      if (p.uses[di].empty()) out += "no layout";
      for (std::size_t u = 0; u < p.uses[di].size(); ++u) {
        const auto [l, position] = p.uses[di][u];
        // Leads to the layout's heading: the rows of a Markdown table carry no anchors here, so
        // the position is given as text.
        out += std::string(u == 0 ? "" : ", ") + "[" + markdown(ins.layouts[l].name) + " " +
               std::to_string(position) + "](#" + p.layout_ids[l] + ")";
      }
      out += " |\n";
    }
  }
  return out;
}

// ---- The output file -----------------------------------------------------------------------

// The temporary file being written, for the signal handler to remove.
char g_temporary[4096] = "";

extern "C" void remove_temporary_and_die(int sig) {
  // Runs inside a signal handler, where few calls are allowed; unlink and raise are among them.
  // The name is therefore kept in a plain array and not in a std::string. An empty name means
  // there is nothing to remove.
  if (g_temporary[0] != '\0') unlink(g_temporary);
  raise(sig);  // the handler was reset: the default action now ends the process
}

// Refuses what is no regular file, and an existing file without --force.
bool output_usable(const std::string &path) {
  struct stat st;
  // lstat looks at the path itself, so a symbolic link is seen as one and refused below; rename
  // would replace the link and not the file it points to. A path that can't be examined, usually
  // because nothing is there, passes, and any real obstacle shows up in write_output.
  if (lstat(path.c_str(), &st) != 0) return true;
  if (S_ISLNK(st.st_mode)) {
    error(path + " is a symbolic link; give the path of the file itself");
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    error(path + " is " + (S_ISDIR(st.st_mode) ? "a directory" : "not a regular file") +
          "; the output must be a regular file");
    return false;
  }
  if (!opt.force) {
    error(path + " exists; give --force to overwrite it");
    return false;
  }
  return true;
}

// Writes `text` to a temporary file beside `path` and renames it over `path` once it
// is complete and on disk: an earlier file stays as it was until then. A file that
// replaces another keeps its permission bits.
bool write_output(const std::string &path, const std::string &text) {
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  // In the same directory as the target, because rename can't move a file to another file system.
  // For "out/dict.html" the pattern is "out/.dict.html.XXXXXX.tmp".
  std::string temporary = dir + "." + base + ".XXXXXX.tmp";
  // The name has to fit g_temporary together with its terminating null, so 4095 characters is the
  // longest accepted.
  if (temporary.size() >= sizeof g_temporary) {
    error("Cannot write " + path + ": the path is too long");
    return false;
  }
  struct sigaction action {};
  action.sa_handler = remove_temporary_and_die;
  // Restores the default action as the handler is entered, which its call of raise depends on:
  // otherwise the signal would only start the handler again.
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  sigset_t block, old;
  sigemptyset(&block);
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&block, sig);
  // Holds the three signals back from before the file exists until its name is recorded and the
  // handler installed. One that arrives in between stays pending and is delivered when the old
  // mask returns; without this it could end the process and leave the temporary file behind.
  sigprocmask(SIG_BLOCK, &block, &old);
  // Replaces the six X in place, so `temporary` then holds the real name. The 4 is the length of
  // the ".tmp" after them.
  const int fd = mkstemps(temporary.data(), 4);
  if (fd >= 0) {
    std::memcpy(g_temporary, temporary.c_str(), temporary.size() + 1);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &action, nullptr);
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd < 0) {
    error("Cannot write " + path + ": " + std::strerror(errno));
    return false;
  }
  struct stat st;
  mode_t mode = 0;
  if (stat(path.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // umask can be read only by setting it, so it is set and put back at once. With a mask of 022
    // a new file gets 0666 & ~022 = 0644, as if created in the usual way.
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  // mkstemps creates the file readable and writable by its owner alone, so the mode has to be set
  // explicitly.
  bool ok = fchmod(fd, mode) == 0;
  for (std::size_t done = 0; ok && done < text.size();) {
    // write may take fewer bytes than asked, so the loop goes on from `done`; an interrupted call
    // is repeated. An empty text skips the loop.
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // Before the rename, so that the new name doesn't come to stand for contents still waiting to
  // reach the disk.
  ok = ok && fsync(fd) == 0;
  const int saved = errno;
  // close stands first so that it runs even when an earlier step failed.
  ok = close(fd) == 0 && ok;
  // Looks again without --force: loading and rendering took time since output_usable, and a file
  // may have appeared at the path. It is then reported as existing and the temporary file removed.
  if (ok && (opt.force || access(path.c_str(), F_OK) != 0)) {
    ok = rename(temporary.c_str(), path.c_str()) == 0;
  } else if (ok) {
    errno = EEXIST;
    ok = false;
  }
  const int err = ok ? 0 : (errno != 0 ? errno : saved);
  // On success the temporary name is gone through the rename; on failure the file is removed here.
  if (!ok) unlink(temporary.c_str());
  // The handlers remain installed, so the name is cleared to leave them nothing to delete.
  g_temporary[0] = '\0';
  if (!ok) error("Cannot write " + path + ": " + std::strerror(err));
  return ok;
}

int run() {
  validate_source(opt.source, true);
  // Checked before the load so that a refused path costs no reading of files or database.
  if (!opt.output.empty() && !output_usable(opt.output)) return kFailed;
  dictionary::Dictionary dict;
  if (!dictionary::load(opt.source, dict)) return kFailed;
  const std::string text = opt.format == "md" ? render_markdown(dict) : render_html(dict);
  if (opt.output.empty()) {
    // fwrite may only fill the buffer; the fflush brings out an error such as a full disk while it
    // can still change the exit status.
    const bool written = std::fwrite(text.data(), 1, text.size(), stdout) == text.size() && std::fflush(stdout) == 0;
    if (!written) error("Cannot write the page to standard output: " + std::string(std::strerror(errno)));
    return written ? kOk : kFailed;
  }
  return write_output(opt.output, text) ? kOk : kFailed;
}

}  // namespace

// Binds the options to `opt` by reference and returns the command with `run`, which relies on the
// parsed values being in place when it is called.
Subcommand add_doc(CLI::App &app) {
  auto *cmd = app.add_subcommand("doc", "Write the keyword dictionary as one HTML page (or Markdown)");
  auto *defs = cmd->add_option("--defs", opt.source.defs, "Names file of the keyword definitions file");
  auto *layouts = cmd->add_option("--layouts", opt.source.layouts, "Names file of the header layout file");
  auto *db = cmd->add_flag("--db", opt.source.db, "Read the keyword database (DSQUERY, QUEX_DB)");
  // The names files and the database are alternative sources, so the parser rejects a mix.
  // --server and --database in turn are accepted only along with --db.
  db->excludes(defs)->excludes(layouts);
  cmd->add_option("--server", opt.source.server, "Database server: sets DSQUERY")->needs(db);
  cmd->add_option("--database", opt.source.database, "Database: sets QUEX_DB")->needs(db);
  cmd->add_option("-i,--instrument", opt.source.instruments,
                  "Instrument to document (repeatable; default: every instrument of the source)")
      ->take_all();
  // With other values rejected here, run can test for "md" and take anything else as HTML.
  cmd->add_option("--format", opt.format, "html (default) or md")->check(CLI::IsMember({"html", "md"}));
  cmd->add_option("-o,--output", opt.output, "File to write (default: standard output)");
  cmd->add_flag("--force", opt.force, "Replace an existing output file");
  cmd->footer(
      "For each instrument, its header layouts in the order the source loads them, each with\n"
      "its keywords in header order (type, width, default, required, optional or fixed,\n"
      "comment), and one entry per keyword definition that names the layouts and places that\n"
      "use it. A layout takes the definitions of every instrument of the source, as write\n"
      "takes those of every --instrument. The page needs no network and no server; a field\n"
      "filters the keywords by name or comment as one types (the page reads the same without\n"
      "script). -o replaces a file only with --force, and only once the new one is complete.");
  return {cmd, run};
}

}  // namespace kwtool
