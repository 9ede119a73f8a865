// Strict reading of the XML lists the update server publishes. A list is
// taken only when the whole body is one document that the parser reads to
// its end, with a root element, and no deeper than a list can be: an error
// page, a body cut short or a document the parser would stop in silently
// (a DOCTYPE with an internal subset) must never read as a list without
// entries, and a body nested without end must not exhaust the stack.
#pragma once

#include <tinyxml.h>

#include <filesystem>
#include <string_view>

namespace addons {

// Lists nest root, entry and at most a few levels below; anything deeper is
// not a list.
inline constexpr int kListMaxDepth = 8;

// Parses `text` into `document`; false (with a log line naming `what`) when
// the text is no complete list document as said above.
bool ParseListDocument(std::string_view text, const char* what, TiXmlDocument* document);

// Reads the file at `path` and parses it as above; false when it cannot be
// read or is no complete list document.
bool LoadListDocument(const std::filesystem::path& path, const char* what,
                      TiXmlDocument* document);

// The element nesting depth of `text`, counted without parsing; stops
// counting (and returns a value above `limit`) as soon as `limit` is passed.
int XmlNestingDepth(std::string_view text, int limit);

}  // namespace addons
