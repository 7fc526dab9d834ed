// Checks of the game's picture files: format, size, keying and the areas the game draws into.
#pragma once

#include <string>
#include <vector>

#include "tools/asset_check/manifest.h"

// Appends one line to `errors` for each fault of the file at `path`.
void CheckPicture(const PictureEntry& entry, const std::string& path,
                  std::vector<std::string>* errors);
