// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks), the form
// in which enciphered values are stored and passed to pages.
#pragma once

#include <cstddef>
#include <string>

// Three bytes to four characters; the last group is padded with "==" (one
// byte left) or "=" (two bytes left).
std::string Base64Encode(const void* bytes, size_t count);

// Decodes `count` characters of `text` in groups of four. A CR or LF where a
// group would start is skipped. The first two characters of a group give one
// byte, a third character other than "=" a second byte, then a fourth other
// than "=" a third byte. Characters outside the alphabet count as 0; a
// shorter last group of 2 or 3 characters gives its bytes, a lone one is
// ignored. Never reads beyond `count` characters. Every byte produced adds 1
// to `counter` (the caller sets it first).
std::string Base64Decode(const char* text, size_t count, size_t& counter);
