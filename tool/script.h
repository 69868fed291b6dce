// The command script (out-file): one line per difference, each ended by
// CR LF on every host, since the script is read by DOS tape software.
//
// A line whose path holds a blank is never written (the tape software
// would split it). Every write is checked, and so are the flush and close
// at the end: a failure ends the run through fatalError with "can't write
// output file\n", so no run exits 0 with a truncated script.
#pragma once

#include <string>

// Opens runSet.outFile (appending or emptied); fatal on failure, and on
// an out-file that is a file the run reads or makes (noteRunFile), which
// is left untouched. Until keepOutFile, a run that ends early cuts a
// regular out-file back to its length at open (endRun, the break).
void openOutFile(const char* name, int append);
// The run got to its end: the script stays as written.
void keepOutFile();
// Flushes and closes runSet.outFile; fatal on failure.
void closeOutFile();

// "<cmd> tp:<tdrDir><relPath><suffix>"; relPath is "" or begins with '\'.
void writeTapeLine(const char* cmd, const char* relPath, const char* suffix);
// "<cmd> <diskPath> tp:<tdrDir>\<relative part><suffix>".
void writeCopyLine(const char* cmd, const char* diskPath, const char* suffix);
