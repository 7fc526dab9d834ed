// Log.txt in tests: starting it, and reading its bytes, and the same with what varies from run to
// run masked.
#pragma once

#include <string>
#include <vector>

namespace doriz_test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Each line's leading "<digits>:" stamp becomes "#:". Lines stay CRLF-terminated.
std::string MaskLogStamps(const std::string& log);

// "addr:<hex digits>" becomes "addr:@", for lines that print block addresses.
std::string MaskLogAddresses(const std::string& log);

// Starts a fresh Log.txt in the working directory, as start-up would.
void StartLogHere();

// The log split into lines without their CRLF, stamps masked.
std::vector<std::string> MaskedLogLines(const std::string& log);

}  // namespace doriz_test
