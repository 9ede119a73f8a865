#include "addons/list_document.h"

#include <optional>
#include <string>

#include "platform/base/log.h"
#include "platform/base/path_util.h"

namespace addons {

namespace {

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Position after the first `end` at or after `from`, or npos.
size_t SkipPast(std::string_view text, size_t from, std::string_view end) {
  const size_t at = text.find(end, from);
  return at == std::string_view::npos ? at : at + end.size();
}

}  // namespace

int XmlNestingDepth(std::string_view text, int limit) {
  int depth = 0;
  int deepest = 0;
  size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '<') {
      ++i;
      continue;
    }
    const std::string_view rest = text.substr(i);
    size_t next;
    if (rest.starts_with("<?")) {
      next = SkipPast(text, i + 2, "?>");
    } else if (rest.starts_with("<!--")) {
      next = SkipPast(text, i + 4, "-->");
    } else if (rest.starts_with("<![CDATA[")) {
      next = SkipPast(text, i + 9, "]]>");
    } else if (rest.starts_with("<!")) {
      next = SkipPast(text, i + 2, ">");
    } else if (rest.starts_with("</")) {
      next = SkipPast(text, i + 2, ">");
      if (depth > 0) --depth;
    } else {
      // A start tag: attribute values may hold '>' and "/>".
      char quote = 0;
      size_t j = i + 1;
      for (; j < text.size(); ++j) {
        const char c = text[j];
        if (quote) {
          if (c == quote) quote = 0;
        } else if (c == '"' || c == '\'') {
          quote = c;
        } else if (c == '>') {
          break;
        }
      }
      if (j >= text.size()) return deepest;  // cut short: the parser refuses it
      if (text[j - 1] != '/') {
        ++depth;
        if (depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
      }
      next = j + 1;
    }
    if (next == std::string_view::npos) break;
    i = next;
  }
  return deepest;
}

bool ParseListDocument(std::string_view text, const char* what, TiXmlDocument* document) {
  if (!document) return false;
  document->Clear();
  if (XmlNestingDepth(text, kListMaxDepth) > kListMaxDepth) {
    LOG(ERROR) << what << ": nested deeper than a list can be; refused";
    return false;
  }
  // The parser reads a C string: a NUL in the body would end it early.
  if (text.find('\0') != std::string_view::npos) {
    LOG(ERROR) << what << ": holds a NUL byte; refused";
    return false;
  }
  const std::string body(text);
  const char* end = document->Parse(body.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (document->Error()) {
    LOG(ERROR) << what << ": does not parse: " << document->ErrorDesc();
    return false;
  }
  // The parser hands back where it stopped: nothing (or only blanks) when it
  // read the whole body, the rest of the body when it gave up silently.
  if (end) {
    while (*end && IsXmlBlank(*end)) ++end;
  }
  if (end && *end != '\0') {
    LOG(ERROR) << what << ": the parser stopped before the end of the body; refused";
    return false;
  }
  const TiXmlElement* root = document->RootElement();
  if (!root) {
    LOG(ERROR) << what << ": no root element; refused";
    return false;
  }
  // A list's root holds elements only; text in it is a page, not a list.
  for (const TiXmlNode* node = root->FirstChild(); node; node = node->NextSibling()) {
    if (node->Type() == TiXmlNode::TINYXML_TEXT) {
      LOG(ERROR) << what << ": the root holds text; not a list";
      return false;
    }
  }
  return true;
}

bool LoadListDocument(const std::filesystem::path& path, const char* what,
                      TiXmlDocument* document) {
  const std::optional<std::string> text = base::ReadFileToString(path);
  if (!text) {
    LOG(WARNING) << what << ": cannot be read";
    return false;
  }
  return ParseListDocument(*text, what, document);
}

}  // namespace addons
