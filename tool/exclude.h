// The exclusion list: relative paths and wildcard patterns given with -x.
//
// Both passes test every relative path (no leading '\', components split
// by '\', a directory without a trailing '\', tdr-dir itself as "") before
// they look at an entry. Patterns are kept in the order they were added,
// normalised: upper case, trailing blanks cut, then one trailing '\' cut.
// At most kMaxExcl patterns; the next one, or a failed allocation, ends
// the run through fatalError.
#pragma once

#include <string>

enum { kMaxExcl = 1024, kMaxIndirectLine = 65536 };

void addExclusion(const char* text);
// Adds every usable line of an indirect file: LF or CR LF cut; empty lines
// and lines beginning with ' ', '\t', ';' or '#' add nothing. A file that
// cannot be opened or read, or a line longer than kMaxIndirectLine bytes
// (its end cut), ends the run.
void readIndirect(const char* name);
// 1 when some pattern matches the whole path (case-blind), else 0.
int isExcluded(const char* relPath);
int exclCount();
void exclReset();  // empties the list (tests read many command lines)
const char* exclPattern(int i);
