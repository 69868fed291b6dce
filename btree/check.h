// The structure checker and the page dump of an index file.
//
// Both read a closed index file through a blockFile, read-only, and trust
// nothing in it: every walk is bounded by the pages the file holds and
// every page is visited at most once, so a hostile file (a cycle of child
// pointers, a free list that loops, offsets outside a page) gives a fault
// or a marked line, never a crash or a hang.
//
// checkIndex verifies, stopping at the first fault:
// - the header: signature, a usable page size, the not-closed flag clear;
// - every tree page: count and areaStart inside the page, every slot's
//   entry inside the entry area, the area packed without gaps or overlap,
//   no parked slot, children not 0 and inside the file, all leaves at one
//   depth of at most the path stack's 10 levels;
// - entries, rebuilt whole, no larger than the tree's entry limit (page
//   size / 4, at most 773);
// - leaves: shared 0 in slot 0 and exactly the common prefix elsewhere, no
//   empty stored key after slot 0, no run above the true count;
// - keys strictly ascending across the whole tree;
// - keyCnt equal to the entries counted, pgCnt to the tree's pages;
// - the free list: list counts within a page's capacity, numbers inside
//   the file, no page twice;
// - every page handed out (1 .. tree pages + free pages) in the tree or on
//   the free list exactly once, the free pages a list names cleared (all
//   but their listNext word), and the pages behind them still empty, a
//   last page cut short included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

// What a sound file holds.
struct CheckStats {
  uint32_t keys = 0;       // entries in the tree
  uint32_t treePages = 0;  // pages of the tree
  uint32_t freePages = 0;  // pages on the free list, list pages included
  int depth = 0;           // levels; 0 for an empty tree
};

// Called for every entry in key order as the walk meets it: the whole key,
// the tag, the data.
typedef std::function<void(const std::string& key, uint8_t tag, const std::string& data)> EntryFn;

// 1 when the file is sound (stats filled when given), 0 with the first
// fault in *fault. A file that cannot be opened is reported
// by the block file through the default error printer as well.
int checkIndex(const char* file, std::string* fault, CheckStats* stats = nullptr,
               const EntryFn& each = nullptr);

// Writes the header and every page of the file, human-readable, to out.
// Pages are decoded one by one; what cannot be decoded is marked, not
// followed. 1 when the file could be read, else 0 with the reason in
// *fault.
int dumpIndex(const char* file, FILE* out, std::string* fault);
