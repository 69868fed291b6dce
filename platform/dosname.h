// DOS name rules shared by the directory search and the tool: upper-casing
// and wildcard matching. Plain code, no host calls.
#pragma once

#include <string>

namespace plat {

// a-z upper-cased; every other byte (those above 0x7F too) as it is.
inline char upCh(char c) { return (c >= 'a' && c <= 'z') ? (char)(c - 'a' + 'A') : c; }
void upCase(std::string& s);

// 1 when pattern matches the whole text: '*' any run (backslashes too),
// '?' exactly one character, anything else itself; exactCase 0 compares
// letters after upper-casing. Linear in text length per pattern star, so
// patterns with many '*' stay cheap.
int wildMatch(const char* text, const char* pattern, int exactCase);

}  // namespace plat
