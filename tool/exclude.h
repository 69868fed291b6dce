// The exclusion list: relative paths and wildcard patterns given with -x.
//
// Both passes test every relative path (no leading '\', components split
// by '\', a directory without a trailing '\', tdr-dir itself as "") before
// they look at an entry. Patterns are kept in the order they were added,
// normalised: in the run's code page and upper case (names.h:
// dosPattern), each run of '*' made one (it matches the same), trailing
// blanks cut, then one trailing '\' cut.
// At most kMaxExcl patterns; the next one, a pattern empty once
// normalised, or a failed allocation, is a fatalError. A pattern no
// relative path can match is kept, with a line on standard error.
#pragma once

enum { kMaxExcl = 1024, kMaxIndirectLine = 65536 };

struct RunFiles;

struct Exclusions {
  char* pats[kMaxExcl];
  int cnt = 0;

  Exclusions() = default;
  Exclusions(const Exclusions&) = delete;
  Exclusions& operator=(const Exclusions&) = delete;
  ~Exclusions() { clear(); }

  void add(const char* text);
  // Adds every usable line of an indirect file, noted in files: a UTF-8
  // byte-order mark at its start dropped; LF or CR LF cut; empty lines
  // and lines beginning with ' ', '\t', ';' or '#' add nothing. A file
  // that cannot be opened or read, a line longer than kMaxIndirectLine
  // bytes (its end cut), or a NUL byte (UTF-16 text) is a fatalError.
  void readFile(const char* name, RunFiles& files);
  // 1 when some pattern matches the whole path (case-blind by the code
  // page), else 0.
  int match(const char* relPath) const;
  int count() const { return cnt; }
  const char* pattern(int i) const { return (i >= 0 && i < cnt) ? pats[i] : nullptr; }
  void clear();
};
