// Names between people and the tape: what is typed on a UTF-8 terminal
// turned into the run's code page (plat::tapePage), and the page's bytes
// shown in UTF-8. Scripts and TDR files keep the page's bytes.
#pragma once

#include <string>

// name, in the code page's bytes, as people read it: UTF-8, a byte with
// no character and control bytes written as \xNN. ASCII stays as it is.
std::string shownName(const std::string& name);

// A path typed as an argument ('\' between components) in the code page:
// each component holding a byte above 0x7F becomes its DOS name
// (CodePage::hostDosName) where it has one; any other keeps its bytes
// with a-z upper-cased, as a host directory found by its host name.
// *shown (when given): the result as people read it (as shownName does),
// each DOS name and each other component not UTF-8 read in the page.
std::string dosArgPath(const std::string& typed, std::string* shown = nullptr);

// Whether typed (a disk path) names through a host directory with no DOS
// name that dosArgPath's form of it does not lead to: one differing from
// it in a-z case alone comes first and is found instead. 1 with the host
// names of the one typed and of the one found, else 0.
int caseTwin(const std::string& typed, std::string* meant, std::string* found);

// The first component of typed that is UTF-8 holding a letter the code
// page lacks, or empty: no byte of the page stands for it, so it names no
// tape directory (dosArgPath would keep its UTF-8 bytes).
std::string unspeltName(const std::string& typed);

// An exclusion pattern in the code page, upper-cased by it: text that is
// UTF-8 holding non-ASCII is converted first, a letter written decomposed
// as the one it is (kept as typed, a-z upper-cased, where the page lacks a
// character of it); any other text's bytes are taken as the page's.
std::string dosPattern(const std::string& typed);
