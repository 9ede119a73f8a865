// The updater program's own resources: its window template and pictures.
#pragma once

class ResourceModule;

namespace korvel {

inline constexpr int kMainDialogTemplate = 129;
inline constexpr int kBackgroundPng = 139;
inline constexpr int kWrenchAnimationPng = 132;
inline constexpr int kProgressBarPng = 141;

// Made on first use; lives as long as the program. UI thread.
ResourceModule* ProgramModule();

}  // namespace korvel
