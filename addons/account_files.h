// The walk of a game account folder for the per-character files the game
// writes (saved variables): files named `name` in any letter case, exactly
// `depth` levels below the folder. Links to files count; links to folders are
// never entered, folders deeper than `depth` are not listed, and folders that
// cannot be read are passed over.
#pragma once

#include <filesystem>
#include <functional>
#include <string_view>

namespace addons {

void ForEachAccountFile(const std::filesystem::path& account_folder, int depth,
                        std::string_view name,
                        const std::function<void(const std::filesystem::path&)>& visit);

}  // namespace addons
