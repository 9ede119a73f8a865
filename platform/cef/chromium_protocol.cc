/*
 * Base64 coding with the standard alphabet and '=' padding, compact JSON text, a prefix test, the
 * parameters for request interception and paused auto-attach, and a byte cut that respects UTF-8.
 * The functions are free; the only state is the decoder's table, built once on first use.
 */
#include "platform/cef/chromium_protocol.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace cef_layer {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string Base64Encode(const std::string& bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    uint32_t v = (uint8_t(bytes[i]) << 16) | (uint8_t(bytes[i + 1]) << 8) | uint8_t(bytes[i + 2]);
    for (int shift : {18, 12, 6, 0}) out.push_back(kAlphabet[(v >> shift) & 63]);
  }
  // One or two bytes are left over. Example: the single byte 'M' (77) gives v = 77 << 16, whose
  // top six-bit digits are 19 and 16, so the output is "TQ==".
  if (i < bytes.size()) {
    uint32_t v = uint8_t(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= uint8_t(bytes[i + 1]) << 8;
    out.push_back(kAlphabet[(v >> 18) & 63]);
    out.push_back(kAlphabet[(v >> 12) & 63]);
    out.push_back(i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=');
    out.push_back('=');
  }
  return out;
}

// Every frame of a page comes as hundreds of kilobytes of this text: one table
// look-up per character, written straight into the result.
std::string Base64Decode(const std::string& text) {
  // Maps each byte to its six-bit value, or to -1 for bytes outside the alphabet; the language
  // builds the function-local static once, even across threads.
  static const auto kDigits = [] {
    std::array<int8_t, 256> digits;
    digits.fill(-1);
    for (int i = 0; i < 64; ++i)
      digits[static_cast<uint8_t>(kAlphabet[i])] = static_cast<int8_t>(i);
    return digits;
  }();
  // At most three bytes for every four characters.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  char* next = out.data();
  uint32_t v = 0;
  int bits = 0;
  for (const char c : text) {
    const int d = kDigits[static_cast<uint8_t>(c)];
    // Characters outside the alphabet, '=' padding and line breaks among them, are skipped rather
    // than rejected.
    if (d < 0) continue;
    v = (v << 6) | static_cast<uint32_t>(d);
    bits += 6;
    // Example, "TQ==": T adds 19 (6 bits); Q makes v = 19 << 6 | 16 = 1232 with 12 bits, so byte
    // 1232 >> 4 = 77 is written and the 4 leftover bits are never used.
    if (bits >= 8) {
      bits -= 8;
      *next++ = static_cast<char>((v >> bits) & 0xff);
    }
  }
  out.resize(static_cast<size_t>(next - out.data()));
  return out;
}

std::string JsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, value);
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  // rfind starting at position 0 can only match at the very start.
  return text.rfind(prefix, 0) == 0;
}

Json::Value InterceptAll() {
  Json::Value fetch;
  Json::Value pattern;
  pattern["urlPattern"] = "*";
  pattern["requestStage"] = "Request";
  fetch["patterns"].append(pattern);
  return fetch;
}

Json::Value AutoAttachPaused() {
  Json::Value params;
  params["autoAttach"] = true;
  params["waitForDebuggerOnStart"] = true;
  params["flatten"] = true;
  return params;
}

void CutUtf8(std::string* text, size_t max) {
  if (text->size() <= max) return;
  // Example: max 10 on a 12-byte text starts at byte 7 and backs up past continuation bytes
  // (10xxxxxx) to a character start, so the kept bytes plus "..." stay within 10. With max below 3
  // the text empties and only max dots remain.
  size_t end = max >= 3 ? max - 3 : 0;
  while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80) --end;
  text->resize(end);
  text->append("...", std::min<size_t>(3, max));
}

}  // namespace cef_layer
