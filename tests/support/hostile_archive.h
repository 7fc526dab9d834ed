// Archives that lie about their members, for the tests of what the readers refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace doriz_test {

// An archive whose one member at the root, `name`, is LZ data that decodes to `decoded_size`
// zero bytes from about a 2048th of that: each 4-byte code repeats 8195 bytes.
std::vector<uint8_t> LzBombArchive(const std::string& name, uint32_t decoded_size);

// An archive whose root holds `directories` folders that each lead back to the root, and one
// file: every path of folder names, however long, is a directory.
std::vector<uint8_t> DirectoryLoopArchive(int directories);

}  // namespace doriz_test
