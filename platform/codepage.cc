/*
 * Converts names between UTF-8 and one DOS code page, and decides whether a host name can serve as
 * a DOS name. Opening a page points the object at a static table and builds a sorted reverse
 * index; fromUtf8 searches that index, while toUtf8 looks bytes up in the table directly. dosName
 * converts, upper-cases and then checks the form, and hostDosName joins decomposed letters before
 * handing over to it. runCodePage picks the page from the configuration or, when none is set
 * there, from the host.
 */
#include "platform/codepage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

#include "platform/dosname.h"

namespace plat {

namespace {

struct Table {
  int num;
  // Indexed by byte minus 0x80. A 0 marks a byte without a character, which open keeps out of the
  // reverse index.
  uint16_t uni[128];
  uint8_t up[128];
};

const Table kTables[] = {
#include "platform/codepage_tables.inc"
};
constexpr int kNTables = (int)(sizeof kTables / sizeof kTables[0]);

struct Compose {
  uint16_t base;
  uint16_t mark;  // U+0300..U+036F
  uint16_t ch;    // what the two make
};

// Must stay sorted by base, then mark, because composeUtf8 does a binary search here.
const Compose kCompose[] = {
#include "platform/codepage_compose.inc"
};

const Table* findTable(int num) {
  for (const Table& t : kTables)
    if (t.num == num) return &t;
  return nullptr;
}

// The code point of the UTF-8 sequence at s[*i], *i moved past it; -1 for
// no valid sequence there.
long nextChar(const std::string& s, size_t* i) {
  size_t n = s.size();
  unsigned char c = (unsigned char)s[*i];
  if (c < 0x80) {
    ++*i;
    return c;
  }
  int more;
  // least is the smallest code point that needs this length, so overlong forms can be refused: E0
  // 80 80 decodes to 0, below 0x800.
  long cp, least;
  if (c >= 0xC2 && c <= 0xDF) {
    more = 1;
    cp = c & 0x1F;
    least = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    more = 2;
    cp = c & 0x0F;
    least = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    more = 3;
    cp = c & 0x07;
    least = 0x10000;
  } else {
    return -1;
  }
  // The count left includes the lead byte, so it must exceed more. Callers pass *i below the size,
  // and a failed call leaves *i unmoved.
  if (n - *i <= (size_t)more) return -1;
  for (int k = 1; k <= more; k++) {
    unsigned char d = (unsigned char)s[*i + (size_t)k];
    if ((d & 0xC0) != 0x80) return -1;
    cp = cp << 6 | (d & 0x3F);
  }
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  *i += (size_t)more + 1;
  return cp;
}

// Every character of the tables lies in the BMP: three bytes at most.
void putUtf8(long cp, std::string* out) {
  if (cp < 0x80) {
    *out += (char)cp;
  } else if (cp < 0x800) {
    *out += (char)(0xC0 | cp >> 6);
    *out += (char)(0x80 | (cp & 0x3F));
  } else {
    *out += (char)(0xE0 | cp >> 12);
    *out += (char)(0x80 | (cp >> 6 & 0x3F));
    *out += (char)(0x80 | (cp & 0x3F));
  }
}

}  // namespace

// Page 437 has to stay in kTables: if open failed here, the members would be left unset.
CodePage::CodePage() { open(437); }

int CodePage::open(int num) {
  const Table* t = findTable(num);
  if (!t) return 0;
  num_ = num;
  uni_ = t->uni;
  up_ = t->up;
  nRev_ = 0;
  for (int b = 0; b < 128; b++)
    if (t->uni[b]) rev_[nRev_++] = Rev{t->uni[b], (uint8_t)(0x80 + b)};
  std::sort(rev_, rev_ + nRev_, [](const Rev& x, const Rev& y) { return x.u < y.u; });
  return 1;
}

int CodePage::fromUtf8(const std::string& s, std::string* out) const {
  std::string r;
  r.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    long cp = nextChar(s, &i);
    if (cp < 0) return 0;
    if (cp < 0x80) {
      r += (char)cp;
      continue;
    }
    // Compared as long, so a character past 0xFFFF finds no entry instead of being cut to 16 bits
    // and matching another.
    const Rev* e = std::lower_bound(rev_, rev_ + nRev_, cp,
                                    [](const Rev& x, long c) { return (long)x.u < c; });
    if (e == rev_ + nRev_ || e->u != cp) return 0;
    r += (char)e->b;
  }
  *out = std::move(r);
  return 1;
}

std::string CodePage::toUtf8(const std::string& b) const {
  std::string r;
  r.reserve(b.size() * 2);
  for (unsigned char c : b) {
    if (c < 0x80) {
      r += (char)c;
    } else if (uni_[c - 0x80]) {
      putUtf8(uni_[c - 0x80], &r);
    } else {
      char e[8];
      std::snprintf(e, sizeof e, "\\x%02X", c);
      r += e;
    }
  }
  return r;
}

void CodePage::upCase(std::string& s) const {
  for (char& c : s) c = up(c);
}

int CodePage::dosName(const std::string& host, std::string* dos, NameFault* why) const {
  std::string s;
  if (!isUtf8(host)) {
    s = host;
  } else if (!fromUtf8(host, &s)) {
    *why = kNameLetter;
    return 0;
  }
  upCase(s);
  // Only the first dot separates the extension. In A.B.C the second one is refused below as a
  // forbidden byte.
  size_t dot = s.find('.');
  size_t stem = dot == std::string::npos ? s.size() : dot;
  size_t ext = dot == std::string::npos ? 0 : s.size() - dot - 1;
  // A misplaced dot is a byte out of place, not a name too long.
  bool form = stem > 0 && (dot == std::string::npos || ext > 0);
  for (size_t i = 0; form && i < s.size(); i++) {
    unsigned char c = (unsigned char)s[i];
    if (i != dot && (c < 0x20 || std::strchr("\"*+,./:;<=>?[\\]| ", c))) form = false;
  }
  if (!form) {
    *why = kNameChar;
    return 0;
  }
  // Lengths are counted in page bytes after conversion, so eight letters of two UTF-8 bytes each
  // still fit the stem.
  if (stem > 8 || ext > 3) {
    *why = kNameLong;
    return 0;
  }
  *dos = std::move(s);
  *why = kNameOk;
  return 1;
}

int CodePage::hostDosName(const std::string& host, std::string* dos, NameFault* why) const {
  std::string whole;
  return dosName(composeUtf8(host, &whole) ? whole : host, dos, why);
}

std::string CodePage::whyNot(NameFault why) const {
  if (why != kNameLetter) return "not a DOS name";
  return "not a DOS name (no such letter in code page " + std::to_string(num_) + ")";
}

int isUtf8(const std::string& s) {
  for (size_t i = 0; i < s.size();)
    if (nextChar(s, &i) < 0) return 0;
  return 1;
}

int composeUtf8(const std::string& s, std::string* out) {
  // Every mark is U+0300..U+036F, in UTF-8 0xCC or 0xCD and one more byte.
  if (s.find_first_of("\xCC\xCD") == std::string::npos || !isUtf8(s)) return 0;
  std::string r;
  r.reserve(s.size());
  long last = -1;     // the character before
  size_t lastAt = 0;  // where its bytes begin in r
  bool changed = false;
  for (size_t i = 0; i < s.size();) {
    size_t at = i;
    long c = nextChar(s, &i);
    // A mark at the very start has no character before it and is copied as it is.
    if (last >= 0 && c >= 0x300 && c <= 0x36F) {
      auto before = [](const Compose& x, std::pair<long, long> k) {
        return x.base < k.first || (x.base == k.first && x.mark < k.second);
      };
      const Compose* end = kCompose + sizeof kCompose / sizeof kCompose[0];
      const Compose* e = std::lower_bound(kCompose, end, std::make_pair(last, c), before);
      if (e != end && e->base == last && e->mark == c) {
        r.resize(lastAt);
        putUtf8(e->ch, &r);
        // lastAt stays where it is, so a further mark can combine with the character just made and
        // replace it in turn.
        last = e->ch;
        changed = true;
        continue;
      }
    }
    lastAt = r.size();
    r.append(s, at, i - at);
    // A mark that found no partner becomes the previous character itself, so a later mark is not
    // joined to the letter before it.
    last = c;
  }
  if (!changed) return 0;
  *out = std::move(r);
  return 1;
}

const int* codePages() {
  static const struct Nums {
    // Value-initialised with one element to spare, which leaves the closing 0 that callers stop
    // at.
    int v[kNTables + 1];
    Nums() : v() {
      for (int i = 0; i < kNTables; i++) v[i] = kTables[i].num;
    }
  } nums;
  return nums.v;
}

int runCodePage(const HostConfig& cfg, CodePage* cp, std::string* err) {
  if (cfg.codePageSet) {
    const std::string& t = cfg.codePageText;
    int num = 0;
    // At most five digits keeps num within 99999, so it cannot overflow; 00437 is read as 437.
    bool digits = !t.empty() && t.size() <= 5;
    for (char c : t) {
      digits = digits && c >= '0' && c <= '9';
      if (digits) num = num * 10 + (c - '0');
    }
    // A value that is set but unusable, even an empty one, is an error and does not fall back to
    // the host's page.
    if (digits && cp->open(num)) return 1;
    std::string known;
    for (const int* n = codePages(); *n; n++) known += " " + std::to_string(*n);
    *err = "TDRDIFF_CODEPAGE: unknown code page '" + printable(t) + "' (known:" + known + ")";
    return 0;
  }
  int num = hostCodePage();
  if (cp->open(num)) return 1;
  *err = "the system's OEM code page " + std::to_string(num) +
         " is not a DOS code page known here; set TDRDIFF_CODEPAGE";
  return 0;
}

}  // namespace plat
