// Reading command scripts as tdrdiff writes them (vocabulary in
// scriptwords.h): the text split into lines, each line into its command
// word, paths and suffix.
//
// A line ends at LF; a CR right before the LF is part of the end, so CR LF
// and LF scripts read alike, and a last line without an end is a line.
// An empty line is no command and is passed over (readers count it); any
// other line is a script line only when it is exactly one of the shapes
// of scriptwords.h with the suffix its word takes, no byte below 0x20 in
// it, non-empty paths (the tape path of "MD" may be empty: the tape root)
// and no wildcard in the disk path (it names one disk entry).
#pragma once

#include <cstddef>
#include <string>

#include "tool/scriptwords.h"

struct ScriptLine {
  int cmd = -1;      // ScriptCmd
  std::string disk;  // copy, copydir: the disk path
  std::string tape;  // the tape path, after "tp:"
  std::string suffix;
};

// The next line of text from *pos: 1 with its bytes (end left out) at
// [*start, *start + *len) and *pos past its end, or 0 when text is used up.
int nextLine(const std::string& text, size_t* pos, size_t* start, size_t* len);

// 1 and *out filled when the n bytes at s are a script line, else 0.
int readScriptLine(const char* s, size_t n, ScriptLine* out);
