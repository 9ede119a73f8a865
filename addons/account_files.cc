/*
 * Calls a visitor for each file of a given name, in any ASCII letter case, lying exactly `depth`
 * levels below an account folder, listing folders from an explicit stack.
 */
#include "addons/account_files.h"

#include <system_error>
#include <utility>
#include <vector>

#include "platform/base/path_util.h"

namespace fs = std::filesystem;

namespace addons {

void ForEachAccountFile(const fs::path& account_folder, int depth, std::string_view name,
                        const std::function<void(const fs::path&)>& visit) {
  // An empty path visits nothing.
  if (account_folder.empty()) return;
  // Folders to list, with the depth of their entries.
  std::vector<std::pair<fs::path, int>> pending = {{account_folder, 1}};
  while (!pending.empty()) {
    // Taken from the back, so the walk goes depth first; visits follow listing order, unsorted.
    auto [folder, level] = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that cannot be opened is passed over with all it holds.
    if (ec) continue;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
      if (ec) break;
      const fs::directory_entry& entry = *it;
      std::error_code type_ec;
      if (entry.is_symlink(type_ec)) {
        // A link counts only when it leads to a file.
        if (!entry.is_regular_file(type_ec)) continue;
      } else if (entry.is_directory(type_ec)) {
        // With depth 3, realm folders (level 1) and character folders (level 2) are queued,
        // folders at level 3 are not.
        if (level < depth) pending.emplace_back(entry.path(), level + 1);
        continue;
      } else if (!entry.is_regular_file(type_ec)) {
        continue;
      }
      // A matching name at a shallower level, such as level 1 when depth is 3, is skipped.
      if (level != depth) continue;
      if (!base::EqualsIgnoringAsciiCase(entry.path().filename().string(), name)) continue;
      visit(entry.path());
    }
  }
}

}  // namespace addons
