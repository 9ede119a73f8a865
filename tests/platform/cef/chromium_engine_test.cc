/*
 * Checks the layer's Chromium-engine helpers against fixed inputs, with no browser running. It
 * covers mapping custom-scheme URLs to https URLs under an .invalid host and back, and converting
 * net error names to codes and back. It also covers decoding PNGs with or without premultiplied
 * alpha, and base64 text with or without padding and line breaks.
 */
#include "platform/cef/chromium_engine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/cef/chromium_protocol.h"
#include "platform/win/frames.h"
#include "tests/support/temp_dir.h"

namespace {

using namespace std::string_literals;
using cef_layer::FromEngineUrl;
using cef_layer::ToEngineUrl;

TEST(ChromiumEngineUrlTest, CustomSchemesMapBothWays) {
  const std::vector<std::string> schemes = {"qzres", "qztest"};
  struct Case {
    std::string layer, engine;
  } cases[] = {
      {"qzres://zip/index.html", "https://zip.qzres.invalid/index.html"},
      {"qzres://zip/a/b.js?x=1#top", "https://zip.qzres.invalid/a/b.js?x=1#top"},
      {"qzres://zip/", "https://zip.qzres.invalid/"},
      {"qztest://pages/a.html", "https://pages.qztest.invalid/a.html"},
      {"https://example.com/x", "https://example.com/x"},
      {"about:blank", "about:blank"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToEngineUrl(c.layer, schemes), c.engine);
    EXPECT_EQ(FromEngineUrl(c.engine, schemes), c.layer);
  }
  // A host without a path gets one; hosts merely ending alike stay.
  EXPECT_EQ(ToEngineUrl("qzres://zip", schemes), "https://zip.qzres.invalid/");
  // Further slashes before the host are skipped, as the browser reads a
  // standard scheme's URL (the pages are opened as "qzres:///zip/...").
  EXPECT_EQ(ToEngineUrl("qzres:///zip/index.html", schemes),
            "https://zip.qzres.invalid/index.html");
  // Mapping back needs a host label before scheme.invalid and a host that ends there: the bare
  // scheme host and a host with a further suffix stay as they are.
  EXPECT_EQ(FromEngineUrl("https://qzres.invalid/x", schemes), "https://qzres.invalid/x");
  EXPECT_EQ(FromEngineUrl("https://zip.qzres.invalid.example/x", schemes),
            "https://zip.qzres.invalid.example/x");
}

TEST(ChromiumEngineUrlTest, NetErrorNamesAndCodes) {
  // Known names give Chromium's negative net codes; an unknown name gives -2 and an unknown code
  // gives the name ERR_FAILED, so neither lookup fails.
  EXPECT_EQ(cef_layer::NetErrorCode("net::ERR_ABORTED"), -3);
  EXPECT_EQ(cef_layer::NetErrorCode("net::ERR_NAME_NOT_RESOLVED"), -105);
  EXPECT_EQ(cef_layer::NetErrorCode("net::ERR_UNKNOWN_URL_SCHEME"), -302);
  EXPECT_EQ(cef_layer::NetErrorCode("net::ERR_SOMETHING_NEW"), -2);
  EXPECT_EQ(cef_layer::NetErrorName(-302), "ERR_UNKNOWN_URL_SCHEME");
  EXPECT_EQ(cef_layer::NetErrorName(-99999), "ERR_FAILED");
}

TEST(ChromiumEngineUrlTest, DecodesPngAndPremultipliesOnRequest) {
  // A PNG (straight alpha) of one half-transparent red pixel and one clear.
  test_support::ScopedTempDir dir;
  // Going by the expectations below, the frame holds premultiplied pixels with red as the third
  // byte: red 128 at alpha 128 reaches the PNG as straight 255 (128 * 255 / 128).
  win::Frame frame;
  frame.width = 2;
  frame.height = 1;
  frame.pixels = {0, 0, 128, 128, 0, 0, 0, 0};
  ASSERT_TRUE(win::WriteFramePng(frame, dir.path() / "f.png"));
  std::ifstream in(dir.path() / "f.png", std::ios::binary);
  std::string png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  std::vector<uint8_t> pixels;
  int w = 0, h = 0;
  ASSERT_TRUE(cef_layer::DecodePng(png, false, &pixels, &w, &h));
  EXPECT_EQ(w, 2);
  EXPECT_EQ(h, 1);
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 255, 128, 0, 0, 0, 0}));
  // With premultiplying on, red 255 at alpha 128 becomes 255 * 128 / 255 = 128, the frame's own
  // bytes again.
  ASSERT_TRUE(cef_layer::DecodePng(png, true, &pixels, &w, &h));
  EXPECT_EQ(pixels, (std::vector<uint8_t>{0, 0, 128, 128, 0, 0, 0, 0}));
  // Text that is no PNG and a PNG cut in half both make the decoder return false.
  EXPECT_FALSE(cef_layer::DecodePng("not a png", false, &pixels, &w, &h));
  EXPECT_FALSE(cef_layer::DecodePng(png.substr(0, png.size() / 2), false, &pixels, &w, &h));
}

// Frames and pictures come from the browser as base64 text.
TEST(ChromiumEngineUrlTest, Base64TextGivesBackItsBytes) {
  struct Case {
    std::string text, bytes;
  } cases[] = {
      {"", ""},
      {"YQ==", "a"},
      {"YWI=", "ab"},
      {"YWJj", "abc"},
      {"YWJjZA", "abcd"},  // without its padding
      {"YW\nJj\r\nZA==", "abcd"},  // broken into lines
      {"/+8A", "\xff\xef\x00"s},
  };
  for (const auto& c : cases) EXPECT_EQ(cef_layer::Base64Decode(c.text), c.bytes) << c.text;
  // Every byte value, at each length's end.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // Lengths 254, 255 and 256 leave 2, 0 and 1 bytes after the full groups of three, so each
  // padding form is round-tripped.
  for (size_t n : {size_t{254}, size_t{255}, size_t{256}}) {
    const std::string bytes = all.substr(0, n);
    EXPECT_EQ(cef_layer::Base64Decode(cef_layer::Base64Encode(bytes)), bytes) << n;
  }
}

}  // namespace
