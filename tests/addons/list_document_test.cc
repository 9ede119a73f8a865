#include "addons/list_document.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(ListDocumentTest, BodiesThatAreNoCompleteListAreRefused) {
  const std::string list =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddOns><AddOn name=\"a\" md5=\"1\">"
      "<File path=\"x&gt;y.lua\" checksum=\"c\" /></AddOn></AddOns>";
  struct Case {
    const char* what;
    std::string body;
    bool taken;
  };
  const Case cases[] = {
      {"a list", list, true},
      {"a list with blanks after it", list + "\r\n\n", true},
      {"an empty pack", "<AddOns/>", true},
      {"an empty pack with a declaration", "<?xml version=\"1.0\"?>\n<AddOns></AddOns>", true},
      {"a '>' inside an attribute", "<A><B v=\"/>\"><C/></B></A>", true},
      {"nothing", "", false},
      {"only the declaration", "<?xml version=\"1.0\"?>\n", false},
      {"only a comment", "<!-- nothing here -->", false},
      {"an error text", "<h1>Service busy</h1>", false},
      {"the list cut after its declaration", list.substr(0, 45), false},
      {"the list cut inside", list.substr(0, list.size() - 5), false},
      {"a DOCTYPE with an internal subset",
       "<!DOCTYPE AddOns [ <!ENTITY e \"x\"> ]>\n<AddOns><AddOn name=\"a\"/></AddOns>", false},
      {"plain text", "Service busy", false},
      {"a NUL inside", std::string("<AddOns>\0</AddOns>", 18), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiXmlDocument document;
    EXPECT_EQ(addons::ParseListDocument(c.body, "test list", &document), c.taken);
  }
}

TEST(ListDocumentTest, DepthIsBoundedBeforeParsing) {
  std::string shallow;
  std::string deep;
  for (int i = 0; i < addons::kListMaxDepth; ++i) shallow += "<a>";
  for (int i = 0; i < addons::kListMaxDepth; ++i) shallow += "</a>";
  EXPECT_EQ(addons::XmlNestingDepth(shallow, addons::kListMaxDepth), addons::kListMaxDepth);
  TiXmlDocument document;
  EXPECT_TRUE(addons::ParseListDocument(shallow, "test list", &document));

  // Deep enough to exhaust the parser's stack if it were handed over.
  for (int i = 0; i < 200000; ++i) deep += "<a>";
  EXPECT_GT(addons::XmlNestingDepth(deep, addons::kListMaxDepth), addons::kListMaxDepth);
  EXPECT_FALSE(addons::ParseListDocument(deep, "test list", &document));
  // Siblings, empty elements, comments and declarations do not add depth.
  EXPECT_EQ(addons::XmlNestingDepth("<?xml?><!-- <a> --><r><e/><e></e><e x='>'/></r>", 8), 2);
}

}  // namespace
