// The structure checker and the page dump (formats in btreeint.h and the
// free-list layout below).
//
// Free-list page (words little-endian): listCount at 0, listNext at 2, then
// listCount page numbers from offset 4; at most pgSz / 2 - 4 of them. The
// pages it names are free too.
//
// The checker compares keys as byte strings of its own making, not with the
// library's comparisons, so a fault there cannot hide itself.
#include "btree/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>
#include <vector>

#include "btree/btreeint.h"
#include "store/blockfile.h"

namespace {

const int kMaxDepth = bTreeInt::kPathLen;

// What a page is to the walk.
enum : uint8_t { kUnseen, kTree, kList, kFree };

__attribute__((format(printf, 2, 3))) int say(std::string* out, const char* f, ...) {
  char buf[200];
  va_list ap;
  va_start(ap, f);
  vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  if (out) *out = buf;
  return 0;
}

// The open file and its header.
struct Src {
  blockFile* f = nullptr;
  uint8_t hdr[bTreeInt::kHdrSz];
  IdxHdr h{};
  uint16_t maxEnt = 0;
  int32_t len = 0;
  uint32_t pages = 0;  // whole pages after page 0 (page numbers 1 .. pages)
  int sigOk = 0, sizeOk = 0;

  ~Src() {
    if (!f) return;
    f->close();
    blockFile::destroy(f);
  }
  int read(uint16_t n, uint8_t* buf) { return f->read((int32_t)n * h.pgSz, h.pgSz, buf) == 0; }
};

// Opens the file and reads its header; 0 with the reason when there is no
// header to read.
int openSrc(Src& s, const char* file, std::string* fault) {
  s.f = blockFile::make();
  if (!s.f) return say(fault, "no memory");
  s.f->open(file, 0, defErrFn);
  if (!s.f->isOpen()) {
    blockFile::destroy(s.f);
    s.f = nullptr;
    return say(fault, "cannot open the file");
  }
  s.len = s.f->length();
  if (s.len < 0) return say(fault, "file over 2 GiB (no index file is), or its length unknown");
  if (s.len < bTreeInt::kHdrSz)
    return say(fault, "file of %d bytes holds no 39-byte header", s.len);
  if (s.f->read(0, bTreeInt::kHdrSz, s.hdr) != 0) return say(fault, "cannot read the header");
  s.sigOk = getHdr(s.hdr, &s.h);
  s.sizeOk = pgSzOk(s.h.pgSz);
  if (s.sizeOk) {
    uint32_t whole = (uint32_t)s.len / s.h.pgSz;
    s.pages = whole > 0 ? whole - 1 : 0;
    if (s.pages > 0xFFFF) s.pages = 0xFFFF;
    s.maxEnt =
        s.h.pgSz / 4 > bTreeInt::kMaxEnt ? (uint16_t)bTreeInt::kMaxEnt : (uint16_t)(s.h.pgSz / 4);
  }
  return 1;
}

// Checks that the page's slots and entries lie inside it, packed from
// areaStart to the end without gap or overlap; only then may its entries
// be read. 0 with the reason otherwise.
int layoutSound(const uint8_t* pg, uint16_t pgSz, std::string* why) {
  int cnt = pgCount(pg);
  if (8 + 4 * cnt > pgSz) return say(why, "count %d does not fit in the page", cnt);
  int area = areaStart(pg);
  if (area > pgSz || area < 4 * cnt + 12)
    return say(why, "areaStart %d outside %d .. %d", area, 4 * cnt + 12, (int)pgSz);
  std::vector<std::pair<int, int>> ents;
  for (int i = 0; i < cnt; i++) {
    int o = slotOff(pg, i);
    if (o == 0) return say(why, "slot %d: parked entry (offset 0)", i);
    if (o < area || o + 5 > pgSz)
      return say(why, "slot %d: offset %d outside the entry area", i, o);
    if (o + 5 + keyLen(pg + o) > pgSz || o + entrySize(pg + o) > pgSz)
      return say(why, "slot %d: entry at %d runs past the page", i, o);
    ents.push_back({o, entrySize(pg + o)});
  }
  std::sort(ents.begin(), ents.end());
  int at = area;
  for (auto& e : ents) {
    if (e.first != at)
      return say(why, e.first < at ? "entries overlap at offset %d" : "gap in the entry area at %d",
                 e.first < at ? e.first : at);
    at += e.second;
  }
  if (at != pgSz) return say(why, "gap in the entry area at %d", at);
  return 1;
}

std::string storedKey(const uint8_t* e) { return std::string((const char*)keyBytes(e), keyLen(e)); }

// The true run of every slot of a leaf: how many slots right after it have
// its shared value.
std::vector<int> trueRuns(const uint8_t* pg) {
  int cnt = pgCount(pg);
  std::vector<int> r(cnt, 0);
  for (int i = cnt - 2; i >= 0; i--)
    if (slotShared(pg, i + 1) == slotShared(pg, i)) r[i] = r[i + 1] + 1;
  return r;
}

struct Walk {
  Walk(Src& src, std::string* f, const EntryFn& fn)
      : s(src), fault(f), each(fn), own(src.pages + 1, kUnseen) {}
  Src& s;
  std::string* fault;
  const EntryFn& each;
  std::vector<uint8_t> own;
  std::string last;  // the greatest key met so far
  int any = 0;
  uint32_t keys = 0, treePages = 0;
  int leafLevel = 0;

  // Entry e of page n, slot i, with the whole key k, comes next in key
  // order.
  int next(const std::string& k, const uint8_t* e, uint16_t n, int i) {
    if (any && !(k > last))
      return say(fault, "page %u slot %d: key not above the key before it", n, i);
    last = k;
    any = 1;
    keys++;
    if (each) each(k, e[0], std::string((const char*)e + 5 + keyLen(e), dataLen(e)));
    return 1;
  }
  int entrySizeOk(int size, uint16_t n, int i) {
    if (size <= s.maxEnt) return 1;
    return say(fault, "page %u slot %d: entry of %d bytes above the limit %u", n, i, size,
               s.maxEnt);
  }
  int leaf(const uint8_t* pg, uint16_t n);
  int page(uint16_t n, int level);
};

int Walk::leaf(const uint8_t* pg, uint16_t n) {
  int cnt = pgCount(pg);
  std::vector<int> runs = trueRuns(pg);
  std::string prev;
  for (int i = 0; i < cnt; i++) {
    const uint8_t* e = slotEnt(pg, i);
    unsigned sh = slotShared(pg, i);
    if (i == 0 && sh != 0) return say(fault, "page %u slot 0: shared %u, not 0", n, sh);
    if (i > 0) {
      if (sh > prev.size())
        return say(fault, "page %u slot %d: shared %u beyond the key before it", n, i, sh);
      if (keyLen(e) == 0) return say(fault, "page %u slot %d: no stored key bytes", n, i);
      if (sh < prev.size() && (uint8_t)prev[sh] == keyBytes(e)[0])
        return say(fault, "page %u slot %d: shared %u, but the keys share more", n, i, sh);
    }
    if (slotRun(pg, i) > runs[i])
      return say(fault, "page %u slot %d: run %d above the true count %d", n, i, slotRun(pg, i),
                 runs[i]);
    if (!entrySizeOk((int)sh + entrySize(e), n, i)) return 0;
    prev = prev.substr(0, sh) + storedKey(e);
    if (!next(prev, e, n, i)) return 0;
  }
  return 1;
}

int Walk::page(uint16_t n, int level) {
  if (level > kMaxDepth) return say(fault, "page %u: tree deeper than %d levels", n, kMaxDepth);
  if (n > s.pages) return say(fault, "page %u: beyond the end of the file", n);
  if (own[n] != kUnseen) return say(fault, "page %u: reached twice in the tree", n);
  own[n] = kTree;
  treePages++;
  std::vector<uint8_t> buf(s.h.pgSz);
  const uint8_t* pg = buf.data();
  if (!s.read(n, buf.data())) return say(fault, "page %u: cannot be read", n);
  std::string why;
  if (!layoutSound(pg, s.h.pgSz, &why)) return say(fault, "page %u: %s", n, why.c_str());
  int cnt = pgCount(pg);
  if (pgChild0(pg) == 0) {
    if (leafLevel == 0) leafLevel = level;
    if (level != leafLevel)
      return say(fault, "page %u: leaf at level %d, other leaves at level %d", n, level, leafLevel);
    if (cnt == 0 && level > 1) return say(fault, "page %u: empty leaf", n);
    return leaf(pg, n);
  }
  if (cnt == 0) return say(fault, "page %u: inner page without entries", n);
  if (!page(pgChild0(pg), level + 1)) return 0;
  for (int i = 0; i < cnt; i++) {
    const uint8_t* e = slotEnt(pg, i);
    if (!entrySizeOk(entrySize(e), n, i) || !next(storedKey(e), e, n, i)) return 0;
    uint16_t c = slotChild(pg, i);
    if (c == 0) return say(fault, "page %u slot %d: child 0", n, i);
    if (!page(c, level + 1)) return 0;
  }
  return 1;
}

int headerSound(const Src& s, std::string* fault) {
  if (!s.sigOk) return say(fault, "header: bad signature");
  if (!s.sizeOk) return say(fault, "header: page size %u not usable", s.h.pgSz);
  if (s.h.notClosed != 0) return say(fault, "header: not-closed flag set (file left open)");
  return 1;
}

}  // namespace

int checkIndex(const char* file, std::string* fault, CheckStats* stats, const EntryFn& each) {
  Src s;
  if (!openSrc(s, file, fault) || !headerSound(s, fault)) return 0;
  Walk w(s, fault, each);
  if (s.h.pgCnt != 0) {
    if (s.h.rootPg == 0) return say(fault, "header: root page 0");
    if (!w.page(s.h.rootPg, 1)) return 0;
  }
  if (w.keys != s.h.keyCnt)
    return say(fault, "header: keyCnt %u, but the tree holds %u entries", s.h.keyCnt, w.keys);

  uint32_t freeCnt = 0;
  std::vector<uint8_t> buf(s.h.pgSz);
  for (uint16_t n = s.h.freePg; n != 0; n = getW(buf.data() + 2)) {
    if (n > s.pages) return say(fault, "free list: page %u beyond the end of the file", n);
    if (w.own[n] != kUnseen) return say(fault, "free list: page %u met twice", n);
    w.own[n] = kList;
    freeCnt++;
    if (!s.read(n, buf.data())) return say(fault, "page %u: cannot be read", n);
    unsigned lc = getW(buf.data());
    if (lc > s.h.pgSz / 2u - 4)
      return say(fault, "free list page %u: count %u above %u", n, lc, s.h.pgSz / 2u - 4);
    for (unsigned k = 0; k < lc; k++) {
      uint16_t p = getW(buf.data() + 4 + 2 * k);
      if (p == 0 || p > s.pages)
        return say(fault, "free list page %u: number %u outside the file", n, p);
      if (w.own[p] != kUnseen) return say(fault, "free list page %u: page %u met twice", n, p);
      w.own[p] = kFree;
      freeCnt++;
    }
  }
  if (w.treePages != s.h.pgCnt)
    return say(fault, "header: pgCnt %u, but the tree has %u pages", s.h.pgCnt, w.treePages);
  // Pages are handed out from 1 upwards, so the used and the free ones are
  // exactly 1 .. their number; the ones behind were made ahead of need.
  uint32_t used = w.treePages + freeCnt;
  for (uint32_t n = 1; n <= used; n++)
    if (w.own[n] == kUnseen)
      return say(fault, "page %u: neither in the tree nor on the free list", n);
  // A freed page is cleared but for its listNext word (bytes 2-3); a page
  // past those handed out was never written.
  for (uint32_t n = 1; n <= s.pages; n++) {
    if (n <= used && w.own[n] != kFree) continue;
    if (!s.read((uint16_t)n, buf.data())) return say(fault, "page %u: cannot be read", n);
    if (n <= used) buf[2] = buf[3] = 0;
    if (std::any_of(buf.begin(), buf.end(), [](uint8_t b) { return b != 0; }))
      return say(fault,
                 n <= used ? "page %u: free, but not cleared"
                           : "page %u: past the pages handed out, but not empty",
                 n);
  }
  // A cut-off last page: open brings the file to whole pages, so what it
  // holds becomes a page past those handed out.
  int64_t whole = (int64_t)(s.pages + 1) * s.h.pgSz;
  if (s.len > whole && s.len - whole < s.h.pgSz) {
    int32_t part = (int32_t)(s.len - whole);
    if (s.f->read((int32_t)whole, (uint16_t)part, buf.data()) != 0)
      return say(fault, "page %u: cannot be read", s.pages + 1);
    if (std::any_of(buf.begin(), buf.begin() + part, [](uint8_t b) { return b != 0; }))
      return say(fault, "page %u: %d bytes of a page at the end of the file, not empty",
                 s.pages + 1, part);
  }
  if (stats) {
    stats->keys = w.keys;
    stats->treePages = w.treePages;
    stats->freePages = freeCnt;
    stats->depth = w.leafLevel;
  }
  return 1;
}

// ---- dump ----

namespace {

// Bytes as text: printable ASCII as it is, the rest (and the quote) as \xHH.
void putBytes(FILE* out, const uint8_t* p, size_t n) {
  fputc('"', out);
  for (size_t i = 0; i < n; i++) {
    if (p[i] >= 0x20 && p[i] < 0x7F && p[i] != '"')
      fputc(p[i], out);
    else
      fprintf(out, "\\x%02X", p[i]);
  }
  fputc('"', out);
}

void dumpTreePage(FILE* out, const uint8_t* pg, const Src& s, uint16_t n) {
  int cnt = pgCount(pg);
  int leaf = pgChild0(pg) == 0;
  fprintf(out, "page %u: %s", n, leaf ? "leaf" : "inner");
  if (!leaf) fprintf(out, ", child0 %u", pgChild0(pg));
  std::string why;
  if (!layoutSound(pg, s.h.pgSz, &why)) {
    fprintf(out, ", count %d: not decoded: %s\n", cnt, why.c_str());
    return;
  }
  fprintf(out, ", %d entries, areaStart %u, free %d%s\n", cnt, areaStart(pg), pageFree(pg),
          s.h.pgCnt != 0 && n == s.h.rootPg ? " (root)" : "");
  std::string prev;
  for (int i = 0; i < cnt; i++) {
    const uint8_t* e = slotEnt(pg, i);
    fprintf(out, "  %d", i);
    if (leaf) {
      unsigned sh = slotShared(pg, i);
      fprintf(out, " shared %u run %u", sh, slotRun(pg, i));
      // The full key, where the key before it can supply the left-out part.
      if (sh > prev.size()) fprintf(out, " (left-out part unknown)");
      prev = sh <= prev.size() ? prev.substr(0, sh) + storedKey(e) : storedKey(e);
    } else {
      fprintf(out, " child %u", slotChild(pg, i));
      prev = storedKey(e);
    }
    fprintf(out, " at %u tag %u key ", slotOff(pg, i), e[0]);
    putBytes(out, (const uint8_t*)prev.data(), prev.size());
    fprintf(out, " data ");
    putBytes(out, e + 5 + keyLen(e), dataLen(e));
    fputc('\n', out);
  }
}

}  // namespace

int dumpIndex(const char* file, FILE* out, std::string* fault) {
  Src s;
  if (!openSrc(s, file, fault)) return 0;
  fprintf(out, "header: freePg %u, pgSz %u, rootPg %u, keyCnt %u, pgCnt %u, notClosed %u, %s\n",
          s.h.freePg, s.h.pgSz, s.h.rootPg, s.h.keyCnt, s.h.pgCnt, s.h.notClosed,
          s.sigOk ? "signature ok" : "bad signature");
  if (!s.sizeOk) return say(fault, "page size %u not usable", s.h.pgSz);
  fprintf(out, "file: %d bytes, pages 1 .. %u\n", s.len, s.pages);

  // The free list first, bounded by the pages of the file, so that its
  // pages are shown as such.
  std::vector<uint8_t> own(s.pages + 1, kUnseen);
  std::vector<uint8_t> buf(s.h.pgSz);
  for (uint16_t n = s.h.freePg; n != 0 && n <= s.pages && own[n] == kUnseen;
       n = getW(buf.data() + 2)) {
    own[n] = kList;
    if (!s.read(n, buf.data())) break;
    unsigned lc = std::min<unsigned>(getW(buf.data()), s.h.pgSz / 2u - 4);
    for (unsigned k = 0; k < lc; k++) {
      uint16_t p = getW(buf.data() + 4 + 2 * k);
      if (p != 0 && p <= s.pages && own[p] == kUnseen) own[p] = kFree;
    }
  }
  uint32_t empty = 0;  // first of the empty pages not shown yet
  for (uint32_t n = 1; n <= s.pages + 1; n++) {
    int zero = 0;
    if (n <= s.pages) {
      if (!s.read((uint16_t)n, buf.data())) return say(fault, "page %u: cannot be read", n);
      zero = own[n] == kUnseen &&
             std::all_of(buf.begin(), buf.end(), [](uint8_t b) { return b == 0; });
    }
    // A run of empty pages (made ahead of need) is one line.
    if (empty && !zero) {
      if (empty == n - 1)
        fprintf(out, "page %u: empty\n", empty);
      else
        fprintf(out, "pages %u .. %u: empty\n", empty, n - 1);
      empty = 0;
    }
    if (n > s.pages) break;
    const uint8_t* pg = buf.data();
    if (zero) {
      if (!empty) empty = n;
    } else if (own[n] == kList) {
      unsigned lc = getW(pg);
      fprintf(out, "page %u: free list, %u numbers, next %u:", n, lc, getW(pg + 2));
      for (unsigned k = 0; k < lc && k < s.h.pgSz / 2u - 4; k++)
        fprintf(out, " %u", getW(pg + 4 + 2 * k));
      fputc('\n', out);
    } else if (own[n] == kFree) {
      fprintf(out, "page %u: free\n", n);
    } else {
      dumpTreePage(out, pg, s, (uint16_t)n);
    }
  }
  return 1;
}
