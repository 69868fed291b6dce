// The split point of an overflowing page, shared by the split itself and by
// the insert's count of the splits an insertion can cause.
#pragma once

#include <cstdint>

// Entries 0 .. s-1 of the page go to the left page, entry s goes up as the
// separator, the rest to the right page: s is the first entry for which the
// stored sizes of entries 0 .. s, plus 2 bytes for each, reach half the
// page. sz(k) gives the stored size of entry k of the n entries.
//
// In pages below about 150 bytes that rule can pick the last entry, which
// would leave the right page empty; the split point is then n - 2, so the
// right page keeps one entry. A result below 1 means the page cannot be
// split (no page of a sound tree).
template <class Sz>
int splitPoint(int n, uint16_t pgSz, Sz sz) {
  int t = pgSz, b = pgSz / 2, k = 0;
  for (; k < n; k++) {
    int v = sz(k);
    b += 2;
    if (b >= t - v) break;
    t -= v;
  }
  return k < n - 1 ? k : n - 2;
}
