// Reading Log.txt in tests: its bytes, and the same with what varies from run to run masked.
#pragma once

#include <string>
#include <vector>

namespace doriz_test {

// The whole file as bytes; empty when it cannot be read.
std::string ReadFileBytes(const std::string& path);

// Each line's leading "<digits>:" stamp becomes "#:". Lines stay CRLF-terminated.
std::string MaskLogStamps(const std::string& log);

// The log split into lines without their CRLF, stamps masked.
std::vector<std::string> MaskedLogLines(const std::string& log);

}  // namespace doriz_test
