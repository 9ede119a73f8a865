/*
 * Encodes bytes to padded Base64 text and decodes it back. Encoding turns each three bytes into
 * four characters and pads the last one or two bytes with "=". Decoding reads up to four
 * characters at a time through a table built at compile time from the same alphabet, and adds each
 * byte it writes to the caller's counter.
 */
#include "foundation/base64.h"

#include <array>
#include <cstdint>

namespace {

constexpr char kAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Stored values are not validated: anything outside the alphabet (including
// "=" where a byte is still due) counts as 0, as it always has.
constexpr std::array<uint8_t, 256> MakeDecodeTable() {
  std::array<uint8_t, 256> table{};
  // Each alphabet character's slot gets its index; every other slot keeps the 0 from
  // value-initialisation.
  for (uint8_t i = 0; i < 64; ++i) table[static_cast<uint8_t>(kAlphabet[i])] = i;
  return table;
}
constexpr std::array<uint8_t, 256> kDecodeTable = MakeDecodeTable();

uint8_t Value(char c) { return kDecodeTable[static_cast<uint8_t>(c)]; }

}  // namespace

std::string Base64Encode(const void* bytes, size_t count) {
  const auto* in = static_cast<const uint8_t*>(bytes);
  std::string out;
  // Four characters for each started group of three bytes: 5 bytes reserve 8.
  out.reserve((count + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= count; i += 3) {
    // The bytes 0x4D 0x61 0x6E form 0x4D616E, whose four 6-bit indexes 19, 22, 5 and 46 give
    // "TWFu".
    const uint32_t group = (in[i] << 16) | (in[i + 1] << 8) | in[i + 2];
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(kAlphabet[(group >> 6) & 0x3F]);
    out.push_back(kAlphabet[group & 0x3F]);
  }
  const size_t left = count - i;
  if (left > 0) {
    // With one byte left, two characters carry data and two "=" follow; with two bytes, three
    // characters and one "=".
    const uint32_t group = (in[i] << 16) | (left == 2 ? in[i + 1] << 8 : 0);
    out.push_back(kAlphabet[(group >> 18) & 0x3F]);
    out.push_back(kAlphabet[(group >> 12) & 0x3F]);
    out.push_back(left == 2 ? kAlphabet[(group >> 6) & 0x3F] : '=');
    out.push_back('=');
  }
  return out;
}

std::string Base64Decode(const char* text, size_t count, size_t& counter) {
  std::string out;
  out.reserve(count / 4 * 3);
  size_t i = 0;
  while (i < count) {
    // Line breaks are skipped only where a group would start.
    if (text[i] == '\r' || text[i] == '\n') {
      ++i;
      continue;
    }
    // A short tail takes what remains: 6 characters decode as one group of 4 and one of 2.
    const size_t group = count - i < 4 ? count - i : 4;
    const char* g = text + i;
    i += group;
    if (group < 2) break;  // a lone character carries no whole byte
    out.push_back(static_cast<char>((Value(g[0]) << 2) | (Value(g[1]) >> 4)));
    // counter is added to and never reset, so it can total several calls.
    ++counter;
    // "=" in the third place ends the group after one byte, "=" in the fourth after two.
    if (group < 3 || g[2] == '=') continue;
    out.push_back(static_cast<char>(((Value(g[1]) & 0x0F) << 4) | (Value(g[2]) >> 2)));
    ++counter;
    if (group < 4 || g[3] == '=') continue;
    out.push_back(static_cast<char>(((Value(g[2]) & 0x03) << 6) | Value(g[3])));
    ++counter;
  }
  return out;
}
