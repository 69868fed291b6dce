/*
 * Turns typed paths and patterns into names in the tape's code page, and such names back into
 * printable text. Paths go one component at a time, so one that cannot be converted leaves the
 * rest unaffected. Two checks tell a caller where conversion may mislead: a component that finds a
 * different disk entry once converted, or one refused with kNameLetter.
 */
#include "tool/names.h"

#include "platform/codepage.h"
#include "platform/dosname.h"
#include "platform/dossearch.h"

namespace {

int hasHigh(const std::string& s) {
  for (unsigned char c : s)
    if (c >= 0x80) return 1;
  return 0;
}

}  // namespace

std::string shownName(const std::string& name) {
  return plat::printable(plat::tapePage().toUtf8(name));
}

std::string dosArgPath(const std::string& typed, std::string* shown) {
  const plat::CodePage& cp = plat::tapePage();
  std::string r, comp, dos, seen;
  plat::NameFault why;
  for (size_t i = 0; i <= typed.size();) {
    size_t j = typed.find('\\', i);
    if (j == std::string::npos) j = typed.size();
    comp.assign(typed, i, j - i);
    // A refused component keeps its bytes, upper-cased. One '\' is written per '\' typed, so
    // caseTwin can step through both paths in parallel.
    if (hasHigh(comp) && cp.hostDosName(comp, &dos, &why)) {
      comp = dos;
      seen += cp.toUtf8(dos);
    } else {
      plat::upCase(comp);
      seen += plat::isUtf8(comp) ? comp : cp.toUtf8(comp);
    }
    r += comp;
    if (j < typed.size()) {
      r += '\\';
      seen += '\\';
    }
    i = j + 1;
  }
  if (shown) *shown = plat::printable(seen);
  return r;
}

int caseTwin(const std::string& typed, std::string* meant, std::string* found) {
  const std::string dos = dosArgPath(typed);
  std::string at;  // the directories passed, as the run names them
  for (size_t i = 0, k = 0; i <= typed.size() && k <= dos.size();) {
    size_t j = typed.find('\\', i), l = dos.find('\\', k);
    if (j == std::string::npos) j = typed.size();
    if (l == std::string::npos) l = dos.size();
    std::string t(typed, i, j - i), d(dos, k, l - k);
    bool drive = i == 0 && d.size() == 2 && d[1] == ':';
    plat::DirSearch a, b;
    plat::FindEntry ea, eb;
    // For "c:\Foo" the drive is skipped, then "C:\Foo" and "C:\FOO" are searched. Only two hits
    // with different names make a twin; a miss on either side does not.
    if (!drive && !t.empty() && t != d && a.first((at + t).c_str(), plat::kFindMask, &ea) &&
        b.first((at + d).c_str(), plat::kFindMask, &eb) && ea.name != eb.name) {
      *meant = ea.name;
      *found = eb.name;
      return 1;
    }
    at += d;
    at += '\\';
    i = j + 1;
    k = l + 1;
  }
  return 0;
}

std::string unspeltName(const std::string& typed) {
  const plat::CodePage& cp = plat::tapePage();
  std::string comp, dos;
  plat::NameFault why;
  for (size_t i = 0; i <= typed.size();) {
    size_t j = typed.find('\\', i);
    if (j == std::string::npos) j = typed.size();
    comp.assign(typed, i, j - i);
    // The fault is read only after a failed conversion; components refused for other reasons are
    // passed over.
    if (hasHigh(comp) && !cp.hostDosName(comp, &dos, &why) && why == plat::kNameLetter) return comp;
    i = j + 1;
  }
  return std::string();
}

std::string dosPattern(const std::string& typed) {
  const plat::CodePage& cp = plat::tapePage();
  std::string r = typed, whole;
  // A letter written decomposed (a list made from a listing of a tree
  // from macOS) is the one the names hold. UTF-8 the page cannot spell
  // matches no name of it: kept as typed.
  const std::string& u = plat::composeUtf8(typed, &whole) ? whole : typed;
  // High bytes that are not valid UTF-8 are taken as the page's own and only upper-cased.
  if (hasHigh(typed) && plat::isUtf8(typed) && !cp.fromUtf8(u, &r))
    plat::upCase(r);
  else
    cp.upCase(r);
  return r;
}
