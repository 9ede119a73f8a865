// Small pieces of the DevTools protocol that every part of the Chromium
// engine uses: the name of the page bridge's binding, JSON text and the
// base64 bodies of frames and fulfilled requests.
#pragma once

#include <json/json.h>

#include <cstddef>
#include <string>

namespace cef_layer {

inline constexpr char kBinding[] = "__qzBridge";
// The longest page message (UTF-8 bytes) the bridge passes on: far above
// what the app's pages send, far below what could hold up the layer.
inline constexpr size_t kMaxPageMessage = 4u << 20;
// Console text and its source are cut to these many bytes.
inline constexpr size_t kMaxConsoleMessage = 16u << 10;
inline constexpr size_t kMaxConsoleSource = 2u << 10;

std::string Base64Encode(const std::string& bytes);
std::string Base64Decode(const std::string& text);
// Fetch.enable's parameters: every request of a session pauses.
Json::Value InterceptAll();
// The domains every session of a view's (its page's, and each sub-frame's
// of another site) has on before it runs.
inline constexpr const char* kSessionDomains[] = {"Page.enable", "Runtime.enable",
                                                  "Network.enable", "Inspector.enable"};
// Target.setAutoAttach's parameters: what attaches (for a page or a
// sub-frame, its sub-frames of other sites and workers) arrives paused, in
// a session of its own.
Json::Value AutoAttachPaused();
// Compact JSON, UTF-8 left as it is.
std::string JsonText(const Json::Value& value);
bool StartsWith(const std::string& text, const std::string& prefix);
// Cuts UTF-8 `text` to at most `max` bytes on a character boundary, marking
// a cut with "..." (within the bound).
void CutUtf8(std::string* text, size_t max);

}  // namespace cef_layer
