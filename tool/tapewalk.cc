#include "tool/tapewalk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"
#include "tool/names.h"
#include "tool/run.h"
#include "tool/runend.h"

void openTdr(Run& run) {
  TdrReader* rd = &run.tdr;
  const char* name = run.set.tdrName;
  int opened;
  errno = 0;
  int ok = tdrOpenFile(rd, name, &opened);
  if (!opened) {
    int e = errno;
    fileError(1, (std::string("Can't open TDR file ") + name + "\n").c_str(), name, hostReason(e));
  }
  if (!ok) tdrReadError(run, std::ferror(rd->f) ? nullptr : "shorter than a TDR file's header");
  run.files.noteStream(rd->f, "the TDR file");
}

void tdrReadError(const Run& run, const char* why) {
  int e = errno;
  if (!why) why = run.tdr.f && std::ferror(run.tdr.f) && e ? hostReason(e) : "it ends too soon";
  fileError(1, "Can't read TDR file\n", run.set.tdrName, why);
}

namespace {

const char kLongPath[] = "a tape path in it is longer than 32767 bytes";

void warnBadName(const std::string& tapePath) {
  std::fprintf(stderr, "skipping tape entry '%s': not a usable name\n",
               shownName(tapePath).c_str());
}

void warnListedTwice(const std::string& tapePath) {
  std::fprintf(stderr, "skipping tape entry '%s': listed twice in its directory\n",
               shownName(tapePath).c_str());
}

// Checks the files of one directory: path holds its tape path with a
// trailing '\', relStart is where the relative path begins. A name the
// directory lists twice (case-blind, as DOS names are) is checked once,
// at its first entry, and gets no delete line there (which of the two
// the tape would delete is not known); every later one is skipped with a
// "skipping" line. inTwice: the directory lies below a name its own
// directory lists twice, so every file is checked so. A file named as one
// of the directory's subdirectories (dirOff its record) is checked so too,
// and that subdirectory skipped. Returns the first non-zero check result,
// or 0.
int walkTapeFiles(Run& run, std::string& path, size_t relStart, uint32_t dirOff, uint16_t first,
                  uint16_t count, EntryCheck check, int inTwice) {
  TdrReader* rd = &run.tdr;
  TapePassState& st = run.tape;
  typedef TapePassState::Subdir Subdir;
  auto subs =
      std::equal_range(st.subdirs.begin(), st.subdirs.end(), Subdir{dirOff, "", 0},
                       [](const Subdir& a, const Subdir& b) { return a.parent < b.parent; });
  size_t end = path.size();
  std::vector<TdrEntry> ents(count);
  std::vector<std::string> names(count);
  for (uint16_t i = 0; i < count; i++) {
    if (!tdrReadEntry(rd, (uint16_t)(first + i), &ents[i])) tdrReadError(run);
    names[i] = makeTapeName(&ents[i]);
  }
  // The entries that share a name with another form a group, named by the
  // first of them; an entry alone has none. Names are compared upper-cased
  // in the tape's code page, as the disk's are. Found by sorting, as a
  // directory holds a few dozen names.
  const uint16_t kAlone = 0xFFFF;
  std::vector<uint16_t> group(count, kAlone);
  const bool hasSubs = subs.first != subs.second;
  std::vector<std::string> keys;
  if (count > 1 || hasSubs) {
    keys = names;
    for (std::string& k : keys) plat::tapePage().upCase(k);
  }
  if (count > 1) {
    std::vector<uint16_t> order(count);
    for (uint16_t i = 0; i < count; i++) order[i] = i;
    std::stable_sort(order.begin(), order.end(),
                     [&keys](uint16_t a, uint16_t b) { return keys[a] < keys[b]; });
    for (size_t i = 0, j; i < count; i = j) {
      for (j = i + 1; j < count && keys[order[j]] == keys[order[i]]; j++) {
      }
      if (j - i > 1)
        for (size_t k = i; k < j; k++) group[order[k]] = order[i];
    }
  }
  std::vector<char> met(count, 0);  // by group: its first usable entry was checked
  int r = 0;
  for (uint16_t i = 0; i < count && !r; i++) {
    path.resize(end);
    path += names[i];
    if (path.size() > kMaxTapePath) tdrReadError(run, kLongPath);
    if (isBadTapeName(names[i])) {
      warnBadName(path);
      continue;
    }
    int twice = group[i] != kAlone;
    if (twice) {
      if (met[group[i]]) {
        warnListedTwice(path);
        continue;
      }
      met[group[i]] = 1;
    }
    // A file that is not excluded and shares its name with a subdirectory:
    // each such record becomes a later one.
    int dirToo = 0;
    if (hasSubs && !(ents[i].attr & plat::kAttrDir)) {
      const std::string& u = keys[i];
      auto d = std::lower_bound(subs.first, subs.second, u,
                                [](const Subdir& a, const std::string& k) { return a.name < k; });
      if (d != subs.second && d->name == u && !run.excl.match(bareRel(path.c_str() + relStart)))
        for (dirToo = 1; d != subs.second && d->name == u; ++d) {
          auto at = std::lower_bound(st.twiceLater.begin(), st.twiceLater.end(), d->off);
          if (at == st.twiceLater.end() || *at != d->off) st.twiceLater.insert(at, d->off);
        }
    }
    run.tape.namesake = twice || inTwice || dirToo;
    r = check(run, path.c_str() + relStart, &ents[i]);
    run.tape.namesake = 0;
  }
  path.resize(end);
  return r;
}

// The first record of a name, and whether it is known to be listed twice.
struct FirstRecord {
  uint32_t off;
  bool noted;
};
typedef std::unordered_map<std::string, FirstRecord> NamesMet;

// Looking ahead: notes a directory record's name among those of its
// directory (met[lev]), and the records of a name met twice.
void noteName(std::vector<NamesMet>& met, int lev, const std::string& name, uint32_t parent,
              uint32_t off, TapePassState* st) {
  if (met.size() < (size_t)lev + 1) met.resize((size_t)lev + 1);
  std::string u(name);
  plat::tapePage().upCase(u);
  if (lev > 0) st->subdirs.push_back(TapePassState::Subdir{parent, u, off});
  auto got = met[lev].emplace(std::move(u), FirstRecord{off, false});
  if (got.second) return;
  FirstRecord& first = got.first->second;
  if (!first.noted) st->twiceFirst.push_back(first.off);
  first.noted = true;
  st->twiceLater.push_back(off);
}

}  // namespace

int walkTapeDirs(Run& run, EntryCheck check, std::vector<std::string>* dirsOnly) {
  TdrReader* rd = &run.tdr;
  const std::string& tdrDir = run.set.tdrDir;
  const plat::CodePage& cp = plat::tapePage();
  TdrDirWalk w;
  std::string& path = w.path;
  const std::vector<size_t>& pathTable = w.pathTable;
  const size_t n = tdrDir.size();
  const int noCut = 0x7FFFFFFF;  // levels of any depth stay below it
  int cutLevel = noCut;
  int badCut = -1;  // records deeper than this lie inside a badly named directory
  int found = 0;
  TapePassState& st = run.tape;
  // Looking ahead: the names met at each level under the directory above
  // (upper-cased, with their record), to find a name listed twice.
  std::vector<NamesMet> met;
  std::vector<uint32_t> offAt;  // looking ahead: [L] the record of level L being walked
  if (dirsOnly) {
    st.twiceFirst.clear();
    st.twiceLater.clear();
    st.subdirs.clear();
  }
  int twiceLevel = -1;  // the level of the first record of a name listed twice being walked
  TdrDirRecord r;
  for (int k; (k = tdrNextDir(rd, &w, &r)) != kTdrDirEnd;) {
    if (k != kTdrDirNext) {
      if (dirsOnly) break;
      tdrReadError(run, k == kTdrDirDeep
                            ? "a directory record lies more than one level below the one before it"
                            : nullptr);
    }
    int lev = r.level;
    // A directory's names are forgotten once the walk leaves it.
    if (dirsOnly && met.size() > (size_t)lev + 1) met.resize((size_t)lev + 1);
    if (dirsOnly) {
      offAt.resize((size_t)lev + 1);
      offAt[lev] = w.off;
    }
    uint32_t parent = lev > 0 && dirsOnly ? offAt[lev - 1] : 0;
    if (twiceLevel >= lev) twiceLevel = -1;
    if (path.size() - 1 > kMaxTapePath) tdrReadError(run, kLongPath);
    std::string name = path.substr(pathTable[lev], path.size() - 1 - pathTable[lev]);
    if (badCut >= 0 && lev > badCut) continue;
    badCut = -1;
    // DOS names are case-blind: the tape's \backup is tdr-dir \BACKUP.
    auto sameAsTdrDir = [&](size_t len) { return cp.sameUp(path.data(), tdrDir.data(), len); };
    auto under = [&](size_t len) { return len > n && path[n] == '\\' && sameAsTdrDir(n); };
    // The root's name is empty; any other must pass as a deeper one must.
    if ((lev >= 1 || !name.empty()) && isBadTapeName(name)) {
      // Its built path names some other directory, so it is not compared
      // with tdrDir; inside tdr-dir it is skipped as if excluded. A bad
      // root is tdr-dir itself when that is the tape root.
      badCut = lev;
      if (lev == 0 ? n == 0 : under(pathTable[lev])) {
        found = 1;
        if (lev <= cutLevel) {
          if (!dirsOnly) warnBadName(path.substr(0, path.size() - 1));
          cutLevel = lev;
        }
      }
      continue;
    }
    // A directory on the way to tdr-dir listed twice leaves unknown which
    // directory tdr-dir's paths name, as one inside it does.
    int onWay = path.size() <= n && sameAsTdrDir(path.size());
    if (!onWay && !under(path.size())) continue;
    if (!onWay) found = 1;
    if (lev > cutLevel) continue;
    path.pop_back();
    if (!dirsOnly && std::binary_search(st.twiceLater.begin(), st.twiceLater.end(), w.off)) {
      warnListedTwice(path);
      path += '\\';
      cutLevel = lev;
      continue;
    }
    if (!dirsOnly && twiceLevel < 0 &&
        std::binary_search(st.twiceFirst.begin(), st.twiceFirst.end(), w.off))
      twiceLevel = lev;
    if (onWay) {
      if (dirsOnly) noteName(met, lev, name, parent, w.off, &st);
      path += '\\';
      continue;
    }
    const char* rel = path.c_str() + n;
    st.namesake = twiceLevel >= 0;
    int res = run.excl.match(bareRel(rel)) ? 1 : dirsOnly ? 0 : check(run, rel, &r.ent);
    st.namesake = 0;
    if (dirsOnly && res == 0) {
      dirsOnly->push_back(rel);
      noteName(met, lev, name, parent, w.off, &st);
    }
    path += '\\';
    if (res == 1) {
      cutLevel = lev;
    } else {
      cutLevel = noCut;
      if (!dirsOnly)
        walkTapeFiles(run, path, n, w.off, r.firstFile, r.fileCount, check, twiceLevel >= 0);
    }
  }
  if (dirsOnly) {
    std::sort(st.twiceFirst.begin(), st.twiceFirst.end());
    std::sort(st.subdirs.begin(), st.subdirs.end(),
              [](const TapePassState::Subdir& a, const TapePassState::Subdir& b) {
                return std::tie(a.parent, a.name, a.off) < std::tie(b.parent, b.name, b.off);
              });
  }
  return found;
}

std::string tapeFileInTheWay(Run& run) {
  TdrReader* rd = &run.tdr;
  const std::string& tdrDir = run.set.tdrDir;
  const plat::CodePage& cp = plat::tapePage();
  TdrDirWalk w;
  TdrDirRecord r;
  // A record whose path (with its trailing '\') begins tdr-dir at a '\'
  // holds, among its files, the name of tdr-dir's next component.
  for (int k; (k = tdrNextDir(rd, &w, &r)) == kTdrDirNext;) {
    const std::string& path = w.path;
    size_t n = path.size();
    if (n > tdrDir.size() || !cp.sameUp(tdrDir.data(), path.data(), n)) continue;
    std::string next = tdrDir.substr(n, tdrDir.find('\\', n) - n);
    for (uint16_t i = 0; i < r.fileCount; i++) {
      TdrEntry e;
      // A directory whose files cannot be read says nothing of them.
      if (!tdrReadEntry(rd, (uint16_t)(r.firstFile + i), &e)) tdrReadError(run);
      std::string name = makeTapeName(&e);
      if (name.size() == next.size() && cp.sameUp(name.data(), next.data(), next.size()))
        return path + name;
    }
  }
  return "";
}
