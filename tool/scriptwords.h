// The command script's vocabulary, written once for the writer (script.cc)
// and every reader of scripts: the command words, their suffixes and the
// layout of a line.
//
// A line is one of
//   "<word> tp:<tape path><suffix>\r\n"              ( DEL,  RD, MD)
//   "<word> <disk path> tp:<tape path><suffix>\r\n"  (copy, copydir)
// where the tape path is tdr-dir followed by the relative path, and no
// path holds a blank (the tape software splits a line at blanks).
#pragma once

enum ScriptCmd { kCmdDel, kCmdRd, kCmdMd, kCmdCopy, kCmdCopyDir, kCmdCount };

struct ScriptWord {
  const char* word;  // as the line begins: the delete lines with a leading blank
  int fromDisk;      // 1: a disk path comes before the tape path
};

inline constexpr ScriptWord kScriptWords[kCmdCount] = {
    {" DEL", 0}, {" RD", 0}, {"MD", 0}, {"copy", 1}, {"copydir", 1},
};

inline constexpr char kTapePrefix[] = "tp:";
inline constexpr char kLineEnd[] = "\r\n";

// Suffixes. A delete line names the file's protection: none, read-only, or
// hidden or system (which wins over read-only).
inline constexpr char kSufNone[] = "";
inline constexpr char kSufRdOnly[] = " /R";
inline constexpr char kSufHidden[] = " /H/R";
inline constexpr char kSufRd[] = " /C/R/H";    // remove a directory with its contents
inline constexpr char kSufCopy[] = " /R/H/O";  // copy and copydir
