// Little-endian words and double words, the byte order of every file the
// program reads or writes (index files, TDR files).
#pragma once

#include <cstdint>

inline uint16_t getW(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline void putW(uint8_t* p, uint16_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
}
inline uint32_t getD(const uint8_t* p) { return getW(p) | (uint32_t)getW(p + 2) << 16; }
inline void putD(uint8_t* p, uint32_t v) {
  putW(p, (uint16_t)v);
  putW(p + 2, (uint16_t)(v >> 16));
}
