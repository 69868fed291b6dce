#include "tool/apply.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "platform/env.h"
#include "platform/fileid.h"
#include "tool/names.h"
#include "tool/scriptread.h"
#include "tool/tdrwrite.h"

namespace {

const uint32_t kNone = 0xFFFFFFFFu;

// A tape holds at most 65,536 file entries, but directory records may
// share them: a damaged file could claim billions, each held in memory.
const size_t kMaxEntries = (size_t)1 << 23;

// Directories of more kids than this get a name table.
const size_t kScanMax = 32;

// Case-blind as tdrdiff compares tape names: by the code page's map.
std::string upper(const std::string& name) {
  std::string u = name;
  plat::tapePage().upCase(u);
  return u;
}

int sameCaseBlind(const std::string& a, const std::string& b) {
  return a.size() == b.size() && plat::tapePage().sameUp(a.data(), b.data(), a.size());
}

// Among the kids of one name case-blind: the byte-for-byte equal spelling
// first, else the first in tape order (kids are numbered in it).
struct Pick {
  uint32_t exact = kNone, any = kNone;
  void see(const TapeNode& n, uint32_t c, const std::string& name) {
    if (n.name == name && c < exact) exact = c;
    if (c < any) any = c;
  }
  uint32_t best() const { return exact != kNone ? exact : any; }
};

// The kid of dir named name: with alive, only one that is there.
uint32_t kidOf(const Tape& t, uint32_t dir, const std::string& name, int alive) {
  const TapeNode& d = t.nodes[dir];
  Pick p;
  auto see = [&](uint32_t c) {
    const TapeNode& n = t.nodes[c];
    if ((!alive || n.isThere) && sameCaseBlind(n.name, name)) p.see(n, c, name);
  };
  if (d.kids.size() <= kScanMax) {
    for (uint32_t c : d.kids) see(c);
    return p.best();
  }
  if (!d.names) {
    d.names.reset(new std::unordered_multimap<std::string, uint32_t>);
    d.names->reserve(d.kids.size());
    for (uint32_t k : d.kids) d.names->emplace(upper(t.nodes[k].name), k);
  }
  auto r = d.names->equal_range(upper(name));
  for (auto it = r.first; it != r.second; ++it) see(it->second);
  return p.best();
}

uint32_t addNode(Tape* t, uint32_t parent, const std::string& name) {
  uint32_t i = (uint32_t)t->nodes.size();
  t->nodes.emplace_back();
  TapeNode& n = t->nodes.back();
  n.name = name;
  n.parent = parent;
  if (i != 0) {
    TapeNode& p = t->nodes[parent];
    p.kids.push_back(i);
    if (p.names) p.names->emplace(upper(name), i);
  }
  return i;
}

TdrEntry entryOf(const std::string& name, uint8_t attr, uint16_t time, uint16_t date, uint32_t size,
                 uint8_t* fits) {
  TdrEntry e{};
  std::memset(e.name, ' ', 8);
  std::memset(e.ext, ' ', 3);
  *fits = name.empty() || setName83(&e, name);
  e.attr = attr;
  e.time = time;
  e.date = date;
  e.size = size;
  return e;
}

// The tape path split below the root: 1 and *comps, or 0 when it does not
// lie at or under the TDR's root or holds a component that is no DOS name.
int splitTape(const Tape& t, const std::string& p, std::vector<std::string>* comps) {
  comps->clear();
  const std::string& root = t.nodes[0].name;
  if (p.size() < root.size() || !sameCaseBlind(p.substr(0, root.size()), root)) return 0;
  size_t at = root.size();
  if (at == p.size()) return 1;
  if (p[at] != '\\') return 0;
  if (at + 1 == p.size()) return 1;  // "\": the root
  for (at++;;) {
    size_t bs = p.find('\\', at);
    std::string c = p.substr(at, bs == std::string::npos ? std::string::npos : bs - at);
    if (!plat::isDosName(c)) return 0;
    comps->push_back(c);
    if (bs == std::string::npos) return 1;
    at = bs + 1;
  }
}

struct Ctx {
  ApplyRun* run;
  uint64_t lineNo;
  const ScriptLine* l;
};

int misfit(const Ctx& c, int code, const char* what) {
  ApplyRun* run = c.run;
  const char* word = kScriptWords[c.l->cmd].word;
  while (*word == ' ') word++;
  std::fprintf(run->err, "tdrapply: %s:%llu: %s tp:%s: %s\n", run->scriptName,
               (unsigned long long)c.lineNo, word, shownName(c.l->tape).c_str(), what);
  run->misfits++;
  if (!run->code) {
    run->code = code;
    run->firstMisfitLine = c.lineNo;
  }
  return 0;
}

// Walks comps[0, n) through directories that are there: the last one
// reached, and in *stop how many components were passed (n when all).
uint32_t walk(const Tape& t, const std::vector<std::string>& comps, size_t n, size_t* stop) {
  uint32_t d = 0;
  size_t i = 0;
  if (t.nodes[0].isThere)
    for (; i < n; i++) {
      uint32_t k = kidOf(t, d, comps[i], 1);
      if (k == kNone || !t.nodes[k].isDir) break;
      d = k;
    }
  *stop = t.nodes[0].isThere ? i : 0;
  return d;
}

// Marks node i and everything under it that is there as gone, counting it.
void removeTree(Tape* t, uint32_t i, Tally* tl) {
  std::vector<uint32_t> st{i};
  while (!st.empty()) {
    uint32_t k = st.back();
    st.pop_back();
    TapeNode& n = t->nodes[k];
    if (!n.isThere) continue;
    n.isThere = 0;
    if (n.isDir) {
      if (tl) tl->dirs++;
      for (uint32_t c : n.kids) st.push_back(c);
    } else if (tl) {
      tl->files++;
      tl->bytes += n.ent.size;
    }
  }
}

// Puts an entry named name into dir: the one there is replaced (a
// directory with its contents, unless both are directories: then merge),
// one that was there and is gone comes back in its place, else a new one
// follows the kids. Returns its index.
uint32_t put(ApplyRun* run, uint32_t dir, const std::string& name, const TdrEntry& e, uint8_t fits,
             int isDir, Tally* tl) {
  Tape* t = &run->tape;
  uint32_t k = kidOf(*t, dir, name, 1);
  if (k != kNone) {
    run->replaced++;
    if (!(isDir && t->nodes[k].isDir)) removeTree(t, k, nullptr);
  } else {
    k = kidOf(*t, dir, name, 0);
    if (k == kNone) k = addNode(t, dir, name);
  }
  TapeNode& n = t->nodes[k];
  n.name = name;
  n.ent = e;
  n.fits83 = fits;
  n.isDir = (uint8_t)isDir;
  n.isThere = 1;
  n.touched = 1;
  if (isDir) {
    tl->dirs++;
  } else {
    tl->files++;
    tl->bytes += e.size;
  }
  return k;
}

int diskUnread(const Ctx& c, const std::string& path) {
  if (plat::unreadDirs() <= c.run->unreadBefore) return 0;
  std::fprintf(c.run->err, "tdrapply: %s:%llu: can't read disk directory at '%s'\n",
               c.run->scriptName, (unsigned long long)c.lineNo, shownName(path).c_str());
  return 1;
}

// Everything the search lists under disk directory path, put under tape
// directory dir: each directory's entries in listing order, then its
// subdirectories' contents in the same order.
int copyTree(const Ctx& c, const std::string& path, uint32_t dir, Tally* tl) {
  struct Todo {
    std::string path;
    uint32_t dir;
  };
  std::vector<Todo> todo;
  todo.push_back(Todo{path, dir});
  while (!todo.empty()) {
    Todo at = todo.back();
    todo.pop_back();
    std::vector<Todo> subs;
    plat::DirSearch s;
    plat::FindEntry f;
    std::string pat = at.path + "\\*.*";
    for (int ok = s.first(pat.c_str(), plat::kFindMask, &f); ok; ok = s.next(&f)) {
      if (f.name == "." || f.name == "..") continue;
      int isDir = (f.attr & plat::kAttrDir) != 0;
      uint8_t fits;
      TdrEntry e = entryOf(f.name, f.attr, f.time, f.date, isDir ? 0 : f.size, &fits);
      uint32_t k = put(c.run, at.dir, f.name, e, fits, isDir, tl);
      if (isDir) subs.push_back({at.path + "\\" + f.name, k});
    }
    if (diskUnread(c, at.path)) return 0;
    for (size_t i = subs.size(); i-- > 0;) todo.push_back(subs[i]);
  }
  return 1;
}

void noteScope(ApplyRun* run, const std::vector<std::string>& comps, size_t n) {
  if (!run->scopeSet) {
    run->scopeSet = 1;
    run->scopeText.assign(comps.begin(), comps.begin() + n);
    run->scope = run->scopeText;
    for (std::string& s : run->scope) plat::tapePage().upCase(s);
    return;
  }
  size_t i = 0;
  while (i < run->scope.size() && i < n && sameCaseBlind(run->scope[i], comps[i])) i++;
  run->scope.resize(i);
  run->scopeText.resize(i);
}

int doLine(const Ctx& c) {
  ApplyRun* run = c.run;
  Tape* t = &run->tape;
  const ScriptLine& l = *c.l;
  std::vector<std::string> comps;
  if (!splitTape(*t, l.tape, &comps)) return misfit(c, kMisOutside, "outside the TDR's root");
  Tally* tl = &run->kind[l.cmd];
  size_t stop;
  if (l.cmd == kCmdMd) {
    uint32_t d = walk(*t, comps, comps.size(), &stop);
    if (stop == comps.size() && t->nodes[0].isThere)
      return misfit(c, kMisThere, "a directory of that name is there");
    if (stop < comps.size() && t->nodes[0].isThere) {
      uint32_t k = kidOf(*t, d, comps[stop], 1);
      if (k != kNone && stop + 1 < comps.size())
        return misfit(c, kMisNoDir, "a file is in the way");
      if (k != kNone) return misfit(c, kMisThere, "a file of that name is there");
    }
    noteScope(run, comps, comps.size());
    tl->lines++;
    if (!t->nodes[0].isThere) {
      TapeNode& r = t->nodes[0];
      uint8_t fits;
      r.ent = entryOf("", plat::kAttrDir, 0, 0, 0, &fits);
      r.isDir = r.isThere = r.touched = 1;
      tl->dirs++;
    }
    for (size_t i = stop; i < comps.size(); i++) {
      uint8_t fits;
      TdrEntry e = entryOf(comps[i], plat::kAttrDir, 0, 0, 0, &fits);
      d = put(run, d, comps[i], e, fits, 1, tl);
    }
    return 1;
  }
  if (comps.empty()) return misfit(c, kMisOutside, "the tape root itself");
  uint32_t d = walk(*t, comps, comps.size() - 1, &stop);
  int parentThere = stop == comps.size() - 1 && t->nodes[0].isThere;
  const std::string& name = comps.back();
  if (l.cmd == kCmdDel || l.cmd == kCmdRd) {
    uint32_t k = parentThere ? kidOf(*t, d, name, 1) : kNone;
    if (k == kNone) return misfit(c, kMisNotThere, "not on the tape");
    if (l.cmd == kCmdDel && t->nodes[k].isDir)
      return misfit(c, kMisKind, "a directory, not a file");
    if (l.cmd == kCmdRd && !t->nodes[k].isDir)
      return misfit(c, kMisKind, "a file, not a directory");
    // The tape software removes a protected file only when the line's
    // suffix says it may, as tdrdiff writes it from the tape's attribute.
    uint8_t a = t->nodes[k].ent.attr;
    if (l.cmd == kCmdDel && (a & (plat::kAttrHidden | plat::kAttrSystem)) && l.suffix != kSufHidden)
      return misfit(c, kMisSuffix, "a hidden or system file: the line needs /H/R");
    if (l.cmd == kCmdDel && (a & plat::kAttrRdOnly) && l.suffix == kSufNone)
      return misfit(c, kMisSuffix, "a read-only file: the line needs /R");
    noteScope(run, comps, comps.size() - 1);
    tl->lines++;
    removeTree(t, k, tl);
    return 1;
  }
  // copy, copydir: the disk entry first, then where it goes.
  size_t cut = l.disk.find_last_of('\\');
  std::string dir = cut == std::string::npos ? "" : l.disk.substr(0, cut + 1);
  if (!run->look || run->lookDir != dir) {
    run->look.reset(new plat::DirSearch);
    run->lookDir = dir;
    run->look->openDir(dir.c_str());
  }
  plat::FindEntry f;
  int hit = run->look->in(l.disk.c_str() + dir.size(), plat::kFindMask, &f);
  if (diskUnread(c, l.disk)) return -1;
  int wantDir = l.cmd == kCmdCopyDir;
  if (!hit)
    return misfit(c, kMisDiskGone, wantDir ? "disk directory missing" : "disk file missing");
  if (((f.attr & plat::kAttrDir) != 0) != wantDir)
    return misfit(c, kMisDiskGone, wantDir ? "disk entry is a file" : "disk entry is a directory");
  if (!parentThere) return misfit(c, kMisNoDir, "its directory is not on the tape");
  noteScope(run, comps, comps.size() - 1);
  tl->lines++;
  uint8_t fits;
  TdrEntry e = entryOf(name, f.attr, f.time, f.date, wantDir ? 0 : f.size, &fits);
  uint32_t k = put(run, d, name, e, fits, wantDir, tl);
  if (wantDir && !copyTree(c, l.disk, k, tl)) return -1;
  return 1;
}

}  // namespace

namespace {

int full(const Tape& t, std::string* why) {
  if (t.nodes.size() < kMaxEntries) return 0;
  *why = "more entries than tdrapply holds (" + std::to_string(kMaxEntries) + ")";
  return 1;
}

}  // namespace

int loadTape(TdrReader* rd, Tape* t, std::string* why) {
  t->nodes.clear();
  // Room for a few files a directory, which most of a tape's entries are;
  // a header's claim is not trusted beyond what a real tape holds.
  size_t dirs = rd->hdr.dirSize > 0 ? (size_t)rd->hdr.dirSize / kTdrDirSz : 0;
  t->nodes.reserve(std::min<size_t>(dirs * 8 + 64, (size_t)1 << 20));
  addNode(t, 0, "");
  TdrDirWalk w;
  TdrDirRecord r;
  std::vector<uint32_t> at;  // [L]: the record of level L on the way down
  char b[96];
  for (int k; (k = tdrNextDir(rd, &w, &r)) != kTdrDirEnd;) {
    if (k == kTdrDirCut) {
      std::snprintf(b, sizeof b, "directory record cut short at area offset %lu",
                    (unsigned long)w.off);
      *why = b;
      return 0;
    }
    if (k == kTdrDirDeep) {
      std::snprintf(b, sizeof b, "directory record deeper than its parent at area offset %lu",
                    (unsigned long)w.off);
      *why = b;
      return 0;
    }
    uint32_t i = 0;
    std::string name = makeTapeName(&r.ent);
    if (full(*t, why)) return 0;
    if (r.level == 0) {
      t->nodes[0].name = name;
    } else {
      at.resize(r.level);
      i = addNode(t, at[r.level - 1], name);
    }
    at.resize(r.level);
    at.push_back(i);
    TapeNode& n = t->nodes[i];
    n.ent = n.was = r.ent;
    n.isDir = n.wasDir = n.isThere = n.wasThere = 1;
    for (uint16_t j = 0; j < r.fileCount; j++) {
      TdrEntry e;
      uint16_t x = (uint16_t)(r.firstFile + j);
      if (!tdrReadEntry(rd, x, &e)) {
        std::snprintf(b, sizeof b, "file entry beyond the end of the file: index %u", (unsigned)x);
        *why = b;
        return 0;
      }
      if (full(*t, why)) return 0;
      uint32_t f = addNode(t, i, makeTapeName(&e));
      TapeNode& fn = t->nodes[f];
      fn.ent = fn.was = e;
      fn.isThere = fn.wasThere = 1;
    }
  }
  return 1;
}

int applyLine(ApplyRun* run, uint64_t lineNo, const char* s, size_t n) {
  run->lines++;
  if (n == 0) {
    run->blank++;
    return 1;
  }
  ScriptLine l;
  if (!readScriptLine(s, n, &l)) {
    std::fprintf(run->err, "tdrapply: %s:%llu: not a script line\n", run->scriptName,
                 (unsigned long long)lineNo);
    run->misfits++;
    if (!run->code) {
      run->code = kMisNotLine;
      run->firstMisfitLine = lineNo;
    }
    return 0;
  }
  return doLine(Ctx{run, lineNo, &l});
}

std::string readableBytes(uint64_t n) {
  const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  char b[32];
  if (n < 1024) {
    std::snprintf(b, sizeof b, "%llu B", (unsigned long long)n);
    return b;
  }
  double v = (double)n;
  int u = 0;
  while (v >= 1024 && u < 6) {
    v /= 1024;
    u++;
  }
  std::snprintf(b, sizeof b, "%.1f %s", v, units[u]);
  return b;
}

namespace {

struct Count {
  uint64_t files = 0, dirs = 0, bytes = 0;
};

// The entries under node top (itself left out), before and after.
void countUnder(const Tape& t, uint32_t top, Count* before, Count* after) {
  std::vector<uint32_t> st(t.nodes[top].kids.rbegin(), t.nodes[top].kids.rend());
  while (!st.empty()) {
    const TapeNode& n = t.nodes[st.back()];
    st.pop_back();
    if (n.wasThere) {
      if (n.wasDir)
        before->dirs++;
      else
        before->files++, before->bytes += n.was.size;
    }
    if (n.isThere) {
      if (n.isDir)
        after->dirs++;
      else
        after->files++, after->bytes += n.ent.size;
    }
    for (uint32_t k : n.kids) st.push_back(k);
  }
}

std::string sizeCell(uint64_t n) {
  char b[64];
  std::snprintf(b, sizeof b, "%14llu  (%s)", (unsigned long long)n, readableBytes(n).c_str());
  return b;
}

std::string tapePathOf(const Tape& t, const std::vector<std::string>& comps) {
  std::string p = t.nodes[0].name;
  for (const std::string& c : comps) p += "\\" + c;
  return p.empty() ? "\\" : p;
}

}  // namespace

void printSummary(FILE* f, const ApplyRun& run, const char* tdrName) {
  const Tape& t = run.tape;
  std::fprintf(f, "Script %s carried out on %s: %llu lines", run.scriptName, tdrName,
               (unsigned long long)run.lines);
  if (run.blank) std::fprintf(f, " (%llu blank)", (unsigned long long)run.blank);
  std::fprintf(f, ".\n\n");
  std::fprintf(f, "%-16s %8s %8s %8s %14s\n", "line", "lines", "files", "dirs", "bytes");
  const char* const what[kCmdCount] = {" DEL  removes", " RD   removes", " MD   makes",
                                       " copy    puts", " copydir puts"};
  for (int k = 0; k < kCmdCount; k++) {
    const Tally& tl = run.kind[k];
    std::fprintf(f, "%-16s %8llu %8llu %8llu %s\n", what[k], (unsigned long long)tl.lines,
                 (unsigned long long)tl.files, (unsigned long long)tl.dirs,
                 sizeCell(tl.bytes).c_str());
  }
  if (run.replaced)
    std::fprintf(f, "copy and copydir put %llu entries over ones on the tape.\n",
                 (unsigned long long)run.replaced);
  // The scope as far as the tape holds it, before or after.
  uint32_t top = 0;
  size_t i = 0;
  for (; i < run.scope.size(); i++) {
    uint32_t k = kidOf(t, top, run.scopeText[i], 0);
    if (k == kNone) break;
    top = k;
  }
  Count before, after;
  if (i == run.scope.size()) countUnder(t, top, &before, &after);
  std::fprintf(f, "\nThe tape under %s:\n",
               plat::tapePage().toUtf8(tapePathOf(t, run.scopeText)).c_str());
  std::fprintf(f, "%-16s %8s %8s %8s %14s\n", "", "", "files", "dirs", "bytes");
  std::fprintf(f, "%-16s %8s %8llu %8llu %s\n", " before", "", (unsigned long long)before.files,
               (unsigned long long)before.dirs, sizeCell(before.bytes).c_str());
  std::fprintf(f, "%-16s %8s %8llu %8llu %s\n", " after", "", (unsigned long long)after.files,
               (unsigned long long)after.dirs, sizeCell(after.bytes).c_str());
  std::fprintf(f, "\n");
  if (!run.misfits)
    std::fprintf(f, "Every line fits this tape.\n");
  else
    std::fprintf(f, "%llu lines do not fit this tape (the first: line %llu).\n",
                 (unsigned long long)run.misfits, (unsigned long long)run.firstMisfitLine);
}

namespace {

const char* changeOf(const TapeNode& n) {
  if (n.wasThere && !n.isThere) return "removed";
  if (!n.wasThere && n.isThere) return "added";
  if (n.wasThere && n.isThere && n.touched) return "replaced";
  return nullptr;
}

// Whether n is listed as a directory (asDir) or a file: as it is now, and
// as it was. One the script turned from a file into a directory, or back,
// is listed as both: removed where it was (a directory with what was under
// it), and where it is now.
int listedAs(const TapeNode& n, int asDir) {
  return (n.isThere && n.isDir == asDir) || (n.wasThere && n.wasDir == asDir);
}

void changeLine(FILE* f, const TapeNode& n, const std::string& path, int asDir) {
  const char* what = changeOf(n);
  if (n.isThere && n.wasThere && n.isDir != asDir) what = "removed";
  if (!what) return;
  const TdrEntry& e = n.isThere && n.isDir == asDir ? n.ent : n.was;
  std::fprintf(f, "%-8s %s %10lu %s\n", what, attrLetters(e.attr).c_str(), (unsigned long)e.size,
               shownName(path.empty() ? "\\" : path).c_str());
}

}  // namespace

void printChanges(FILE* f, const ApplyRun& run) {
  const Tape& t = run.tape;
  // Depth first in tape order: a directory, its files, then its
  // subdirectories; gone entries stay where they were.
  struct At {
    uint32_t node;
    size_t pathLen;  // of its parent's path
  };
  std::string path, file;
  std::vector<At> st{{0, 0}};
  while (!st.empty()) {
    At a = st.back();
    st.pop_back();
    const TapeNode& n = t.nodes[a.node];
    path.resize(a.pathLen);
    if (a.node != 0) path += '\\';
    path += n.name;
    changeLine(f, n, path, 1);
    for (uint32_t k : n.kids)
      if (listedAs(t.nodes[k], 0)) {
        file = path + '\\' + t.nodes[k].name;
        changeLine(f, t.nodes[k], file, 0);
      }
    for (size_t i = n.kids.size(); i-- > 0;)
      if (listedAs(t.nodes[n.kids[i]], 1)) st.push_back({n.kids[i], path.size()});
  }
}

int writeTape(const Tape& t, const char* name, std::string* why) {
  TdrImage img;
  if (t.nodes[0].isThere) {
    struct At {
      uint32_t node;
      uint32_t level;
    };
    std::vector<At> st{{0, 0}};
    while (!st.empty()) {
      At a = st.back();
      st.pop_back();
      const TapeNode& n = t.nodes[a.node];
      if (a.level > 0xFFFF) {
        *why = "directories nested deeper than a TDR file holds";
        return 0;
      }
      TdrDirRecord r{};
      r.level = (uint16_t)a.level;
      r.ent = n.ent;
      r.firstFile = (uint16_t)img.files.size();
      for (uint32_t k : n.kids) {
        const TapeNode& c = t.nodes[k];
        if (!c.isThere) continue;
        if (!c.fits83) {
          *why = "name '" + shownName(c.name) + "' does not fit 8.3";
          return 0;
        }
        if (c.isDir) continue;
        if (img.files.size() >= 65536 || r.fileCount == 0xFFFF) {
          *why = "more files than one TDR file can index (65536)";
          return 0;
        }
        img.files.push_back(c.ent);
        r.fileCount++;
      }
      img.dirs.push_back(r);
      for (size_t i = n.kids.size(); i-- > 0;) {
        const TapeNode& c = t.nodes[n.kids[i]];
        if (c.isThere && c.isDir) st.push_back({n.kids[i], a.level + 1});
      }
    }
  }
  // A file there already must be one the user may write: opened for
  // appending, which changes nothing. The writer then replaces it only by
  // a whole new file, so a failed write leaves the one that was there.
  plat::FileId id;
  if (!plat::isDevice(name) && plat::fileIdOf(name, &id)) {
    FILE* f = std::fopen(name, "ab");
    if (!f) {
      *why = "can't write it";
      return 0;
    }
    std::fclose(f);
  }
  int ok = tdrWriteFile(name, img);
  if (!ok) *why = "can't write it";
  return ok;
}
