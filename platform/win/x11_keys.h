// X key symbols as the window layer's virtual keys and PC scan codes.
#pragma once

#include <vector>


namespace win::internal {

struct X11Key {
  int vk = 0;         // 0: a key the layer does not know
  int scan_code = 0;  // PC set-1 code
  bool extended = false;
};

// `unshifted` is the key's symbol without modifiers (level 0); `looked_up`
// the one the modifiers in force chose (it tells a keypad key's Num Lock
// form). `keycode` is the X key code.
X11Key TranslateX11Key(unsigned long unshifted, unsigned long looked_up, unsigned int keycode);

// The key symbols whose keys give the virtual key (both sides for the
// generic Shift, Control and Alt).
std::vector<unsigned long> X11KeySymsOf(int vk);

// The characters a key symbol types when no input method gives them (UTF-32;
// 0 for none).
unsigned int X11KeySymToChar(unsigned long sym);

}  // namespace win::internal
