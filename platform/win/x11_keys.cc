/*
 * Translates X key events into the layer's virtual keys and set-1 scan codes, and maps back from a
 * virtual key to the X key symbols that can produce it. TranslateX11Key tries several lookups in
 * turn: keypad keys (where Num Lock decides), then the extended table, the plain table, and
 * finally the arithmetic ranges for letters, digits and function keys. X11KeySymsOf reads the same
 * three tables in reverse, so one table entry serves both directions. X11KeySymToChar gives the
 * character a key symbol types, or 0 if it types none.
 */
#include "platform/win/x11_keys.h"

#include "platform/win/win_types.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

namespace win::internal {
namespace {

// Virtual keys the layer's header does not need elsewhere.
constexpr int kVkApps = 0x5D;
constexpr int kVkSnapshot = 0x2C;
constexpr int kVkOem1 = 0xBA;      // ;:
constexpr int kVkOemPlus = 0xBB;   // =+
constexpr int kVkOemComma = 0xBC;  // ,<
constexpr int kVkOemMinus = 0xBD;  // -_
constexpr int kVkOemPeriod = 0xBE; // .>
constexpr int kVkOem2 = 0xBF;      // /?
constexpr int kVkOem3 = 0xC0;      // `~
constexpr int kVkOem4 = 0xDB;      // [{
constexpr int kVkOem5 = 0xDC;      // \|
constexpr int kVkOem6 = 0xDD;      // ]}
constexpr int kVkOem7 = 0xDE;      // '"

// One row of kExtended: an X key symbol, its virtual key, and its fixed set-1 code; a key found
// here is reported as extended.
struct Extended {
  KeySym sym;
  int vk;
  int scan;
};

// Keys of the block between the main keys and the keypad (and their
// relatives): extended, with their own set-1 codes.
constexpr Extended kExtended[] = {
    {XK_Insert, VK_INSERT, 0x52},     {XK_Delete, VK_DELETE, 0x53},
    {XK_Home, VK_HOME, 0x47},         {XK_End, VK_END, 0x4F},
    {XK_Prior, VK_PRIOR, 0x49},       {XK_Next, VK_NEXT, 0x51},
    {XK_Up, VK_UP, 0x48},             {XK_Down, VK_DOWN, 0x50},
    {XK_Left, VK_LEFT, 0x4B},         {XK_Right, VK_RIGHT, 0x4D},
    {XK_KP_Enter, VK_RETURN, 0x1C},   {XK_KP_Divide, VK_DIVIDE, 0x35},
    {XK_Control_R, VK_RCONTROL, 0x1D}, {XK_Alt_R, VK_RMENU, 0x38},
    {XK_ISO_Level3_Shift, VK_RMENU, 0x38},
    {XK_Super_L, VK_LWIN, 0x5B},      {XK_Super_R, VK_RWIN, 0x5C},
    {XK_Menu, kVkApps, 0x5D},         {XK_Num_Lock, VK_NUMLOCK, 0x45},
    {XK_Print, kVkSnapshot, 0x37},
};

// Keypad keys: not extended; their set-1 codes are the X key code less 8.
struct Keypad {
  KeySym sym;
  int vk;
};
constexpr Keypad kKeypad[] = {
    {XK_KP_Home, VK_HOME},     {XK_KP_End, VK_END},      {XK_KP_Prior, VK_PRIOR},
    {XK_KP_Next, VK_NEXT},     {XK_KP_Up, VK_UP},        {XK_KP_Down, VK_DOWN},
    {XK_KP_Left, VK_LEFT},     {XK_KP_Right, VK_RIGHT},  {XK_KP_Insert, VK_INSERT},
    {XK_KP_Delete, VK_DELETE}, {XK_KP_Begin, VK_CLEAR},  {XK_KP_Multiply, VK_MULTIPLY},
    {XK_KP_Add, VK_ADD},       {XK_KP_Subtract, VK_SUBTRACT}, {XK_KP_Decimal, VK_DECIMAL},
    {XK_KP_Separator, VK_DECIMAL},
};

// Fixed set-1 codes for keys whose X key code may not follow the PC layout.
struct Plain {
  KeySym sym;
  int vk;
  int scan;
};
// Several symbols can share one virtual key, such as Alt_L and Meta_L for VK_LMENU, so the reverse
// lookup returns all of them.
constexpr Plain kPlain[] = {
    {XK_Return, VK_RETURN, 0x1C},   {XK_Tab, VK_TAB, 0x0F},
    {XK_ISO_Left_Tab, VK_TAB, 0x0F}, {XK_Escape, VK_ESCAPE, 0x01},
    {XK_BackSpace, VK_BACK, 0x0E},  {XK_space, VK_SPACE, 0x39},
    {XK_Shift_L, VK_LSHIFT, 0x2A},  {XK_Shift_R, VK_RSHIFT, 0x36},
    {XK_Control_L, VK_LCONTROL, 0x1D}, {XK_Alt_L, VK_LMENU, 0x38},
    {XK_Meta_L, VK_LMENU, 0x38},    {XK_Caps_Lock, VK_CAPITAL, 0x3A},
    {XK_Scroll_Lock, VK_SCROLL, 0x46}, {XK_Pause, VK_PAUSE, 0x45},
    {XK_semicolon, kVkOem1, 0x27},  {XK_equal, kVkOemPlus, 0x0D},
    {XK_comma, kVkOemComma, 0x33},  {XK_minus, kVkOemMinus, 0x0C},
    {XK_period, kVkOemPeriod, 0x34}, {XK_slash, kVkOem2, 0x35},
    {XK_grave, kVkOem3, 0x29},      {XK_bracketleft, kVkOem4, 0x1A},
    {XK_backslash, kVkOem5, 0x2B},  {XK_bracketright, kVkOem6, 0x1B},
    {XK_apostrophe, kVkOem7, 0x28},
};

// Set-1 codes of letters, digits and F1-F12 on a PC keyboard, for keys
// typed through remapped key codes (the X key code then says nothing).
int LetterScan(char c) {
  // Works by the key's position in its PC row: 'W' is at index 1 of the top row, giving 0x10 + 1 =
  // 0x11. 'A' gives 0x1E, and 'M' gives 0x2C + 6 = 0x32. Any character outside these rows gives 0.
  static constexpr char kRows[] = "QWERTYUIOP";
  static constexpr char kHome[] = "ASDFGHJKL";
  static constexpr char kBottom[] = "ZXCVBNM";
  for (int i = 0; kRows[i]; ++i) if (kRows[i] == c) return 0x10 + i;
  for (int i = 0; kHome[i]; ++i) if (kHome[i] == c) return 0x1E + i;
  for (int i = 0; kBottom[i]; ++i) if (kBottom[i] == c) return 0x2C + i;
  return 0;
}

}  // namespace

X11Key TranslateX11Key(unsigned long unshifted, unsigned long looked_up, unsigned int keycode) {
  // X key codes are the PC code plus 8, so key code 38 gives 30 (0x1E). Codes below 8 give 0.
  const int code_scan = keycode >= 8 ? static_cast<int>(keycode - 8) & 0xff : 0;
  // The keypad: Num Lock decides between digits and movement.
  if (IsKeypadKey(unshifted) || IsKeypadKey(looked_up)) {
    // The looked-up symbol is taken first because it reflects Num Lock. With Num Lock on, the key
    // gives KP_7; with it off, it gives KP_Home, and that symbol picks the movement key from the
    // tables below.
    const KeySym sym = IsKeypadKey(looked_up) ? looked_up : unshifted;
    // For example, KP_7 gives VK_NUMPAD0 + 7, with the scan code taken from the key code.
    if (sym >= XK_KP_0 && sym <= XK_KP_9) {
      return X11Key{VK_NUMPAD0 + static_cast<int>(sym - XK_KP_0), code_scan, false};
    }
    // KP_Enter and KP_Divide are listed in kExtended, so they come back flagged as extended even
    // though they are keypad keys.
    for (const Extended& e : kExtended) {
      if (e.sym == sym) return X11Key{e.vk, e.scan, true};
    }
    for (const Keypad& k : kKeypad) {
      if (k.sym == sym) return X11Key{k.vk, code_scan, false};
    }
  }
  for (const Extended& e : kExtended) {
    if (e.sym == unshifted) return X11Key{e.vk, e.scan, true};
  }
  for (const Plain& p : kPlain) {
    if (p.sym == unshifted) return X11Key{p.vk, p.scan, false};
  }
  // A lowercase symbol is mapped to its uppercase virtual key: XK_q gives 'Q' with scan 0x10.
  if (unshifted >= XK_a && unshifted <= XK_z) {
    const char c = static_cast<char>('A' + (unshifted - XK_a));
    return X11Key{c, LetterScan(c), false};
  }
  if (unshifted >= XK_A && unshifted <= XK_Z) {
    const char c = static_cast<char>(unshifted);
    return X11Key{c, LetterScan(c), false};
  }
  if (unshifted >= XK_0 && unshifted <= XK_9) {
    const int digit = static_cast<int>(unshifted - XK_0);
    // On a PC keyboard '1' through '9' have scans 0x02 to 0x0A, and '0' comes after them at 0x0B.
    return X11Key{'0' + digit, digit == 0 ? 0x0B : 0x01 + digit, false};
  }
  if (unshifted >= XK_F1 && unshifted <= XK_F24) {
    const int n = static_cast<int>(unshifted - XK_F1);  // 0 for F1
    int scan = code_scan;
    // F1 to F10 are consecutive from 0x3B (F10 is 0x44), while F11 and F12 jump to 0x57 and 0x58.
    // F13 and above keep the scan derived from the key code.
    if (n < 10) scan = 0x3B + n;
    else if (n == 10) scan = 0x57;
    else if (n == 11) scan = 0x58;
    return X11Key{VK_F1 + n, scan, false};
  }
  // Another symbol (a character typed through a remapped key): no virtual
  // key of its own, its text still comes.
  return X11Key{0, code_scan, false};
}

// VK_SHIFT, VK_CONTROL and VK_MENU do not say which side was pressed, so they expand to the
// symbols of both sides. A letter maps only to its lowercase symbol, since that is the unshifted
// symbol TranslateX11Key matches.
std::vector<unsigned long> X11KeySymsOf(int vk) {
  std::vector<unsigned long> out;
  switch (vk) {
    case VK_SHIFT: return {XK_Shift_L, XK_Shift_R};
    case VK_CONTROL: return {XK_Control_L, XK_Control_R};
    case VK_MENU: return {XK_Alt_L, XK_Alt_R, XK_Meta_L, XK_ISO_Level3_Shift};
    default: break;
  }
  if (vk >= 'A' && vk <= 'Z') return {static_cast<unsigned long>(XK_a + (vk - 'A'))};
  if (vk >= '0' && vk <= '9') return {static_cast<unsigned long>(XK_0 + (vk - '0'))};
  if (vk >= VK_F1 && vk <= VK_F1 + 23) return {static_cast<unsigned long>(XK_F1 + (vk - VK_F1))};
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD9) {
    return {static_cast<unsigned long>(XK_KP_0 + (vk - VK_NUMPAD0))};
  }
  // All three tables are searched and every match is collected. VK_HOME therefore yields both
  // XK_Home and XK_KP_Home, and a virtual key that no table knows yields an empty vector.
  for (const Extended& e : kExtended) {
    if (e.vk == vk) out.push_back(e.sym);
  }
  for (const Plain& p : kPlain) {
    if (p.vk == vk) out.push_back(p.sym);
  }
  for (const Keypad& k : kKeypad) {
    if (k.vk == vk) out.push_back(k.sym);
  }
  return out;
}

unsigned int X11KeySymToChar(unsigned long sym) {
  // Symbols in the printable Latin-1 ranges have the same value as their character.
  if ((sym >= 0x20 && sym <= 0x7e) || (sym >= 0xa0 && sym <= 0xff)) {
    return static_cast<unsigned int>(sym);
  }
  // A symbol of the form 0x01xxxxxx carries a Unicode code point in its low 24 bits, so 0x010020AC
  // gives 0x20AC.
  if ((sym & 0xff000000) == 0x01000000) return static_cast<unsigned int>(sym & 0x00ffffff);
  switch (sym) {
    case XK_Return: case XK_KP_Enter: return '\r';
    case XK_Tab: case XK_ISO_Left_Tab: return '\t';
    case XK_BackSpace: return '\b';
    case XK_Escape: return 0x1b;
    case XK_KP_Space: return ' ';
    case XK_KP_Multiply: return '*';
    case XK_KP_Add: return '+';
    case XK_KP_Subtract: return '-';
    case XK_KP_Decimal: return '.';
    case XK_KP_Divide: return '/';
    default: break;
  }
  if (sym >= XK_KP_0 && sym <= XK_KP_9) return '0' + static_cast<unsigned int>(sym - XK_KP_0);
  return 0;
}

}  // namespace win::internal
