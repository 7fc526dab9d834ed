// The game's own small files (kidou.dat, saboten.dat) through the runtime's buffered file
// functions, under the library's path rules.
#pragma once

#include <cstdint>

// Reads up to `size` bytes of the file into `buffer`: the number of bytes read, or -1 when
// the file cannot be opened.
int ReadGameFile(const char* path, void* buffer, int size);

// Makes `size` bytes the file's whole content: written beside it under another name first and
// then put in its place, so a write that fails leaves the old file as it was. 0, or -1.
int WriteGameFile(const char* path, const void* buffer, int size);

// The little-endian 32-bit words of a file block.
void DecodeWords(const uint8_t* bytes, int32_t* words, int count);
void EncodeWords(const int32_t* words, uint8_t* bytes, int count);
