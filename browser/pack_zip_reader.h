// A ZIP reader over a stream that reads the stream on demand: opening an
// archive reads its directory, and reading an entry reads that entry's
// bytes, so serving one file of a large pack does not load the whole pack.
// It has the browser layer's CefZipReader shape and rules: entries found by
// name (optionally ignoring ASCII case), traditional PKWARE encryption
// opened with a password, and a CRC mismatch at the end of an entry read as
// an error. Like CefZipReader, one object is used by one thread at a time;
// its state is guarded all the same.
#pragma once

#include "platform/cef/cef_stream.h"

namespace tamwick_schemes {

// Null when `stream` is null, cannot seek, or holds no ZIP archive.
CefRefPtr<CefZipReader> CreateStreamZipReader(CefRefPtr<CefStreamReader> stream);

}  // namespace tamwick_schemes
