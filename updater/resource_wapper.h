// The updater's image cache: bitmaps by name, loaded from the program's PNG
// resources or cut out of other bitmaps, owned by the cache. UI thread only.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "updater/skin/bitmap.h"

class ResourceModule;

namespace korvel {

class ResourceWapper {
 public:
  ResourceWapper();
  virtual ~ResourceWapper();
  ResourceWapper(const ResourceWapper&) = delete;
  ResourceWapper& operator=(const ResourceWapper&) = delete;

  // The bitmap stored under `name`, or nullptr.
  virtual Bitmap* FindImage(const std::string& name);
  // The PNG resource `id` of `module` (null: the program's own), cached
  // under the id in decimal. nullptr, and nothing stored, when it cannot be
  // loaded.
  virtual Bitmap* GetImage(int id, ResourceModule* module = nullptr);
  // Stores a copy of the source's rectangle (pixels outside the source stay
  // transparent) under `name`; a name already present keeps its first
  // bitmap, which is returned. nullptr for no source or an empty rectangle.
  virtual Bitmap* AddSubImage(const std::string& name, const Bitmap* source, int left, int top,
                              int right, int bottom);

 private:
  std::map<std::string, std::unique_ptr<Bitmap>> images_;
};

}  // namespace korvel
