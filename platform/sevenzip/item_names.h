// Names of ZIP items stored without the UTF-8 flag. Such archives come from
// Chinese Windows systems, so their names are code page 936. The format
// library hands every name over as text already, converted by a rule fixed by
// the process locale at the time it was loaded: in a single-byte locale each
// byte became the character of the same value; in a UTF-8 locale valid UTF-8
// was decoded and every other byte b became U+EF00 + b. This recovers the
// stored bytes from that text and reads them as code page 936.
#pragma once

#include <string>
#include <string_view>

namespace sevenzip {

std::wstring DecodeLegacyZipName(std::wstring_view library_text, bool loaded_in_utf8_locale);

// True when the handler's item characteristics text (kpidCharacts) lists the
// UTF-8 flag.
bool CharacteristicsHaveUtf8Flag(std::wstring_view characteristics);

}  // namespace sevenzip
