// Conversion between page arrays (V8 values) and the argument lists of
// process messages, as the page bridge carries them. Nested arrays convert
// to a depth of kMaxBridgeListDepth; deeper elements become null, so an array that
// contains itself ends instead of recursing without bound.
#pragma once

#include "platform/cef/cef_v8.h"
#include "platform/cef/cef_values.h"

// Lists nested deeper than this are not made; such elements are null.
inline constexpr int kMaxBridgeListDepth = 64;

// Gives `target` the length of the page array `source` and converts each
// element with SetListValueFromV8.
void CopyV8ArrayToList(CefRefPtr<CefV8Value> source, CefRefPtr<CefListValue> target);
// Element `index` of `list` from `value`, tested in this order: array (a
// nested list), string, bool, integer (fits a signed 32-bit integer),
// double; anything else is null.
void SetListValueFromV8(CefRefPtr<CefListValue> list, int index, CefRefPtr<CefV8Value> value);

// Fills the page array `target` (of the list's length) from `source`.
void CopyListToV8Array(CefRefPtr<CefListValue> source, CefRefPtr<CefV8Value> target);
// Element `index` of the page array `array` from element `index` of `list`:
// bool, integer, double and string as such, a nested list as an array; null,
// binary, dictionary and invalid elements as null.
void SetV8ArrayValueFromList(CefRefPtr<CefV8Value> array, int index, CefRefPtr<CefListValue> list);
