// Frames and input: the screencast's PNG frames decoded off the reader
// thread, and the window layer's mouse and keys sent as DevTools input.
#include <png.h>

#include <cstring>

#include "platform/base/log.h"
#include "platform/base/utf.h"
#include "platform/cef/cef_browser.h"
#include "platform/cef/chromium_engine.h"
#include "platform/cef/chromium_protocol.h"

namespace cef_layer {
namespace {

// Windows virtual-key codes to DOM key and code values for keys that type no
// text of their own.
struct KeyName {
  // Compared exactly against the Windows key code that SendKey passes in; the table is scanned in
  // order and the first match wins.
  int vk;
  const char* key;
  const char* code;
};
// KeyAndCode searches these entries before its numeric ranges, so a code listed here never reaches
// them; 0x20 gives key " " and code "Space".
constexpr KeyName kKeyNames[] = {
    {0x08, "Backspace", "Backspace"}, {0x09, "Tab", "Tab"},
    {0x0D, "Enter", "Enter"},         {0x10, "Shift", "ShiftLeft"},
    {0x11, "Control", "ControlLeft"}, {0x12, "Alt", "AltLeft"},
    {0x13, "Pause", "Pause"},         {0x14, "CapsLock", "CapsLock"},
    {0x1B, "Escape", "Escape"},       {0x20, " ", "Space"},
    {0x21, "PageUp", "PageUp"},       {0x22, "PageDown", "PageDown"},
    {0x23, "End", "End"},             {0x24, "Home", "Home"},
    {0x25, "ArrowLeft", "ArrowLeft"}, {0x26, "ArrowUp", "ArrowUp"},
    {0x27, "ArrowRight", "ArrowRight"}, {0x28, "ArrowDown", "ArrowDown"},
    {0x2D, "Insert", "Insert"},       {0x2E, "Delete", "Delete"},
    {0x5B, "Meta", "MetaLeft"},       {0x5D, "ContextMenu", "ContextMenu"},
    {0x90, "NumLock", "NumLock"},
};

// Leaves key and code as the caller passed them when vk is neither listed nor in a range, and
// SendKey then leaves both fields out; shift changes only letters, so shift with vk '5' still
// gives key "5".
void KeyAndCode(int vk, bool shift, std::string* key, std::string* code) {
  for (const auto& k : kKeyNames)
    if (k.vk == vk) {
      *key = k.key;
      *code = k.code;
      return;
    }
  // Letter codes are the uppercase ASCII letter: 0x41 without shift gives key "a" and code "KeyA",
  // with shift key "A"; numpad 0x65 gives key "5" and code "Numpad5"; 0x7B gives "F12" for both.
  if (vk >= 'A' && vk <= 'Z') {
    *key = std::string(1, static_cast<char>(shift ? vk : vk - 'A' + 'a'));
    *code = std::string("Key") + static_cast<char>(vk);
  } else if (vk >= '0' && vk <= '9') {
    *key = std::string(1, static_cast<char>(vk));
    *code = std::string("Digit") + static_cast<char>(vk);
  } else if (vk >= 0x60 && vk <= 0x69) {
    *key = std::string(1, static_cast<char>('0' + vk - 0x60));
    *code = std::string("Numpad") + static_cast<char>('0' + vk - 0x60);
  } else if (vk >= 0x70 && vk <= 0x7B) {
    *key = "F" + std::to_string(vk - 0x70 + 1);
    *code = *key;
  }
}

// DevTools modifier mask is Alt 1, Control 2, Command/Meta 4, Shift 8, so Control with Shift gives
// 10.
int Modifiers(uint32_t flags) {
  int m = 0;
  if (flags & EVENTFLAG_ALT_DOWN) m |= 1;
  if (flags & EVENTFLAG_CONTROL_DOWN) m |= 2;
  if (flags & EVENTFLAG_COMMAND_DOWN) m |= 4;
  if (flags & EVENTFLAG_SHIFT_DOWN) m |= 8;
  return m;
}

// DevTools button mask is left 1, right 2, middle 4; the right bit comes before the middle bit.
int Buttons(uint32_t flags) {
  int b = 0;
  if (flags & EVENTFLAG_LEFT_MOUSE_BUTTON) b |= 1;
  if (flags & EVENTFLAG_RIGHT_MOUSE_BUTTON) b |= 2;
  if (flags & EVENTFLAG_MIDDLE_MOUSE_BUTTON) b |= 4;
  return b;
}

// Any button other than the three listed is reported as "none".
const char* ButtonName(int button) {
  switch (button) {
    case MBT_LEFT: return "left";
    case MBT_MIDDLE: return "middle";
    case MBT_RIGHT: return "right";
  }
  return "none";
}

// Uses the same bit values as Buttons, so SendMouse can set or clear one button in that mask.
int ButtonBit(int button) {
  switch (button) {
    case MBT_LEFT: return 1;
    case MBT_RIGHT: return 2;
    case MBT_MIDDLE: return 4;
  }
  return 0;
}

}  // namespace

// Converts any PNG that libpng reads into 4 bytes per pixel in BGRA order; width and height are
// written only when it returns true, and pixels may be partly filled after a failure.
bool DecodePng(const std::string& png, bool premultiply, std::vector<uint8_t>* pixels, int* width,
               int* height) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return false;
  // Set after the header read, so finish_read converts whatever colour type the file holds into
  // BGRA.
  image.format = PNG_FORMAT_BGRA;
  // Caps each side at 16384 before the buffer is sized, so the largest buffer is 16384 × 16384 × 4
  // bytes, 1 GiB.
  if (image.width == 0 || image.height == 0 || image.width > 16384 || image.height > 16384) {
    png_image_free(&image);
    return false;
  }
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  // Stride 0 means tightly packed rows, which matches the buffer size computed above.
  if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
    png_image_free(&image);
    return false;
  }
  *width = static_cast<int>(image.width);
  *height = static_cast<int>(image.height);
  // Turns straight alpha into premultiplied alpha with rounding: colour 200 with alpha 128 gives
  // (25600 + 127) / 255 = 100; alpha 0 gives 0, and opaque pixels are skipped unchanged.
  if (premultiply) {
    for (size_t i = 0; i + 3 < pixels->size(); i += 4) {
      unsigned a = (*pixels)[i + 3];
      if (a == 255) continue;
      for (int c = 0; c < 3; ++c) (*pixels)[i + c] = static_cast<uint8_t>(((*pixels)[i + c] * a + 127) / 255);
    }
  }
  return true;
}

// Each view keeps only its newest undecoded frame, so frames that arrive faster than the decoder
// runs are overwritten and never decoded; every frame still posts a task, and each task decodes
// whatever the slot holds when that task runs.
void ChromiumEngine::OnFrameData(int view, const std::string& data, bool screenshot) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    frame_slots_[view] = {data, screenshot};
  }
  decoder_->Post([this, view] {
    std::pair<std::string, bool> slot;
    bool straight;
    int width, height;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      auto it = frame_slots_.find(view);
      if (it == frame_slots_.end()) return;  // a newer task took it
      slot = std::move(it->second);
      frame_slots_.erase(it);
      // A "straight" answer from the probe becomes DecodePng's premultiply flag, so only straight
      // frames are converted; the flag is chosen by source, because screenshots and screencast
      // frames can differ.
      straight = slot.second ? screenshot_straight_ : screencast_straight_;
      auto v = views_.find(view);
      // A view closed before its frame is decoded gets no frame.
      if (v == views_.end()) return;
      width = v->second.width;
      height = v->second.height;
    }
    auto pixels = std::make_shared<std::vector<uint8_t>>();
    int w = 0, h = 0;
    // The frame data arrives as base64 text and is decoded here off the reader thread.
    if (!DecodePng(Base64Decode(slot.first), straight, pixels.get(), &w, &h)) {
      LOG(WARNING) << "a frame of view " << view << " is not a PNG";
      return;
    }
    // Frames of an old size (before a resize took effect) are dropped.
    if (w != width || h != height) return;
    // The dirty rect is always the whole frame.
    if (EngineObserver* o = observer())
      o->OnFrame(view, false, {CefRect(0, 0, w, h)}, std::move(pixels), w, h);
  });
}

// The rect is ignored, and every call asks for a full-page PNG; true means only that the request
// was sent or was not needed, not that a frame came back.
bool ChromiumEngine::Invalidate(int view, CefRect, bool popup) {
  if (popup) return false;
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  // A picture taken before the document first painted is of no page yet,
  // even when it arrives after: none is asked for then, and one is taken at
  // that first paint anyway.
  if (!it->second.painted) return true;
  Json::Value shot;
  shot["format"] = "png";
  return pipe_->Send("Page.captureScreenshot", shot, it->second.session,
                     [this, view](DevToolsPipe::Answer answer) {
                       // The answer goes through the same slot and decoder as screencast frames,
                       // marked as a screenshot so the screenshot alpha applies.
                       if (answer.ok) OnFrameData(view, answer.result["data"].asString(), true);
                     });
}

bool ChromiumEngine::SendMouse(int view, const MouseInput& input) {
  Json::Value event;
  event["modifiers"] = Modifiers(input.modifiers);
  // Holds the buttons already down according to the input flags; a click rewrites it below.
  event["buttons"] = Buttons(input.modifiers);
  event["x"] = input.x;
  event["y"] = input.y;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    View& v = it->second;
    switch (input.kind) {
      case MouseInput::Kind::kMove:
        event["type"] = "mouseMoved";
        // The last position is kept so that CaptureLost can release the button where the pointer
        // was.
        v.x = input.x;
        v.y = input.y;
        break;
      // A move to (-1, -1) puts the pointer outside the page, which the page sees as the mouse
      // leaving.
      case MouseInput::Kind::kLeave:
        event["type"] = "mouseMoved";
        event["x"] = -1;
        event["y"] = -1;
        break;
      case MouseInput::Kind::kClick: {
        event["type"] = input.up ? "mouseReleased" : "mousePressed";
        event["button"] = ButtonName(input.button);
        // A click count of zero or less is sent as 1.
        event["clickCount"] = std::max(1, input.click_count);
        int buttons = Buttons(input.modifiers);
        // On release the changing button is cleared even if the flags still show it: left up while
        // left and right are flagged gives 3 & ~1 = 2.
        if (input.up) buttons &= ~ButtonBit(input.button);
        else buttons |= ButtonBit(input.button);
        event["buttons"] = buttons;
        // Records the button held for CaptureLost; -1 means none.
        v.held_button = input.up ? -1 : input.button;
        v.x = input.x;
        v.y = input.y;
        break;
      }
      case MouseInput::Kind::kWheel:
        event["type"] = "mouseWheel";
        // Wheel deltas are sent with the opposite sign: delta_y 120 becomes deltaY -120.
        event["deltaX"] = -input.delta_x;
        event["deltaY"] = -input.delta_y;
        break;
    }
    // The event is sent while mutex_ is still held.
    if (!pipe_) return false;
    return pipe_->Send("Input.dispatchMouseEvent", event, v.session);
  }
}

bool ChromiumEngine::SendKey(int view, const KeyInput& input) {
  Json::Value event;
  bool shift = input.modifiers & EVENTFLAG_SHIFT_DOWN;
  event["modifiers"] = Modifiers(input.modifiers);
  event["windowsVirtualKeyCode"] = input.windows_key_code;
  event["nativeVirtualKeyCode"] = input.native_key_code;
  event["isSystemKey"] = input.is_system_key;
  event["isKeypad"] = (input.modifiers & EVENTFLAG_IS_KEY_PAD) != 0;
  // A char event carries one UTF-16 unit as its text, its unmodified text and its key.
  if (input.type == KEYEVENT_CHAR) {
    event["type"] = "char";
    std::string text = base::UTF16ToUTF8(std::u16string(1, input.character));
    event["text"] = text;
    event["unmodifiedText"] = text;
    event["key"] = text;
  } else {
    // Any type other than key-up is sent as rawKeyDown.
    event["type"] = input.type == KEYEVENT_KEYUP ? "keyUp" : "rawKeyDown";
    std::string key, code;
    KeyAndCode(input.windows_key_code, shift, &key, &code);
    if (!key.empty()) event["key"] = key;
    if (!code.empty()) event["code"] = code;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = views_.find(view);
  if (it == views_.end() || !pipe_) return false;
  return pipe_->Send("Input.dispatchKeyEvent", event, it->second.session);
}

bool ChromiumEngine::SetFocus(int view, bool) {
  // Pages always see themselves focused (focus emulation); the window layer
  // decides where keys go.
  std::lock_guard<std::mutex> lock(mutex_);
  // Reports only whether the view exists.
  return views_.count(view) != 0;
}

// Returns false only for an unknown view; with no button held there is nothing to release, and it
// still returns true.
bool ChromiumEngine::CaptureLost(int view) {
  Json::Value event;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = views_.find(view);
    if (it == views_.end()) return false;
    if (it->second.held_button < 0) return true;
    event["type"] = "mouseReleased";
    event["x"] = it->second.x;
    event["y"] = it->second.y;
    event["button"] = ButtonName(it->second.held_button);
    event["buttons"] = 0;
    event["clickCount"] = 1;
    // Cleared under the lock before sending, so a second call does not send a second release.
    it->second.held_button = -1;
  }
  Send(view, "Input.dispatchMouseEvent", event);
  return true;
}

}  // namespace cef_layer
