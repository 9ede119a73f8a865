/*
 * Collects page files below one or more folders and writes them as a password-encrypted ZIP. Walk
 * recurses through each folder in sorted order into a map shared by all roots, rejecting links,
 * backslashes, unserved extensions and names seen twice. CollectEntries turns that map into
 * name-sorted entries, and BuildPack adds each entry, deflated and encrypted, to a temporary
 * archive that is renamed over the output only once it is fully written.
 */
#include "tools/pack_builder/pack_builder.h"

#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <system_error>

#ifndef TAMWICK_PACK_PASSWORD
#error "the build sets TAMWICK_PACK_PASSWORD"
#endif

namespace pack_builder {
namespace {

namespace fs = std::filesystem;

// The kinds the resource scheme serves, compared exactly.
bool IsServedExtension(const std::string& name) {
  static const char* const kExtensions[] = {".html", ".js", ".css", ".png", ".jpg", ".gif"};
  size_t dot = name.rfind('.');
  // The dot must follow the last "/": "a.b/c" has no extension, and "logo.PNG" fails the exact
  // comparison.
  if (dot == std::string::npos || name.find('/', dot) != std::string::npos) return false;
  std::string extension = name.substr(dot);
  return std::any_of(std::begin(kExtensions), std::end(kExtensions),
                     [&](const char* known) { return extension == known; });
}

bool Walk(const fs::path& root, const fs::path& folder, const std::string& prefix,
          std::map<std::string, fs::path>* found, std::string* error) {
  std::error_code ec;
  std::vector<fs::path> children;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    children.push_back(it->path());
  if (ec) {
    *error = "cannot read the folder " + folder.string() + ": " + ec.message();
    return false;
  }
  // Sorting makes the walk, and so the first file named in an error, the same on every run.
  std::sort(children.begin(), children.end());
  for (const fs::path& child : children) {
    std::string base = child.filename().string();
    if (base.empty() || base[0] == '.') continue;
    std::string name = prefix + base;
    // symlink_status looks at the link itself, so a link is reported instead of being followed.
    fs::file_status status = fs::symlink_status(child, ec);
    if (ec) {
      *error = "cannot read " + child.string() + ": " + ec.message();
      return false;
    }
    if (fs::is_symlink(status)) {
      *error = "links are not packed: " + child.string();
      return false;
    }
    if (base.find('\\') != std::string::npos) {
      *error = "a name holds a backslash: " + child.string();
      return false;
    }
    if (fs::is_directory(status)) {
      // The child's name plus "/" becomes the prefix, so root/img/logo.png becomes the entry
      // "img/logo.png".
      if (!Walk(root, child, name + "/", found, error)) return false;
      continue;
    }
    if (!fs::is_regular_file(status)) {
      *error = "not a regular file: " + child.string();
      return false;
    }
    if (!IsServedExtension(name)) {
      *error = "not a kind the resource scheme serves: " + child.string();
      return false;
    }
    // The map is shared across roots, so an "index.html" in one root and an "index.html" in
    // another collide here.
    if (!found->emplace(name, child).second) {
      *error = "the entry " + name + " is found twice: " + child.string();
      return false;
    }
  }
  return true;
}

}  // namespace

std::string PackPassword() {
  const char* env = std::getenv("TAMWICK_PACK_PASSWORD");
  if (env && *env) return env;
  return TAMWICK_PACK_PASSWORD;
}

bool CollectEntries(const std::vector<fs::path>& roots, std::vector<PackEntry>* entries,
                    std::string* error) {
  std::map<std::string, fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code ec;
    if (!fs::is_directory(root, ec)) {
      *error = "not a folder: " + root.string();
      return false;
    }
    if (!Walk(root, root, "", &found, error)) return false;
  }
  entries->clear();
  // The map iterates in byte order, which gives the sorted entries; `entries` is cleared only once
  // every root has been walked.
  for (auto& [name, source] : found) entries->push_back({name, source});
  return true;
}

bool BuildPack(const std::vector<fs::path>& roots, const fs::path& output,
               const std::string& password, std::string* error) {
  std::vector<PackEntry> entries;
  if (!CollectEntries(roots, &entries, error)) return false;
  if (password.empty()) {
    *error = "the pack password is empty";
    return false;
  }

  fs::path temp = output;
  // The pid suffix keeps the temporary name apart from another run writing the same output, and a
  // stale file of that name is removed first.
  temp += ".tmp-" + std::to_string(::getpid());
  std::error_code ec;
  fs::remove(temp, ec);
  int zip_error = 0;
  zip_t* archive = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zip_error);
  if (!archive) {
    zip_error_t details;
    zip_error_init_with_code(&details, zip_error);
    *error = "cannot create " + temp.string() + ": " + zip_error_strerror(&details);
    zip_error_fini(&details);
    return false;
  }
  auto fail = [&](const std::string& what) {
    *error = what + ": " + zip_strerror(archive);
    zip_discard(archive);
    fs::remove(temp, ec);
    return false;
  };
  for (const PackEntry& entry : entries) {
    zip_source_t* source = zip_source_file(archive, entry.source.c_str(), 0, -1);
    if (!source) return fail("cannot read " + entry.source.string());
    zip_int64_t index = zip_file_add(archive, entry.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      // A source that zip_file_add refused still belongs to the caller; once added, the archive
      // owns it.
      zip_source_free(source);
      return fail("cannot add " + entry.source.string());
    }
    // Deflate at level 6, then traditional PKWARE encryption with the password, both set per
    // entry.
    if (zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 6) != 0)
      return fail("cannot deflate " + entry.source.string());
    if (zip_file_set_encryption(archive, static_cast<zip_uint64_t>(index), ZIP_EM_TRAD_PKWARE,
                                password.c_str()) != 0)
      return fail("cannot encrypt " + entry.source.string());
  }
  if (entries.empty()) {
    // libzip writes no file for an archive without entries.
    zip_discard(archive);
    *error = "no page files below the given folders";
    return false;
  }
  // The archive reaches the disk only here; a failure goes through `fail`, which also removes the
  // partial file.
  if (zip_close(archive) != 0) return fail("cannot write " + temp.string());
  // A rename within the same folder replaces the output in one step, so a reader sees either the
  // old pack or the new one.
  fs::rename(temp, output, ec);
  if (ec) {
    *error = "cannot replace " + output.string() + ": " + ec.message();
    fs::remove(temp, ec);
    return false;
  }
  return true;
}

}  // namespace pack_builder
