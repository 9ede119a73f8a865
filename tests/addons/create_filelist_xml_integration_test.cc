/*
 * Drives CCreateFilelistXml, mostly through the manager's CheckFileList, against the fixture's
 * loopback update server. A run fetches s_<version>.xml, then each add-on list keyed name.md5.xml
 * unless a good copy sits in the cache folder, and writes the merged filelist.xml. After success
 * the server list is kept as c_<version>.xml, which decides the next run's new lists. Without a
 * usable server list the versioned, then plain, list archive is tried. list_mode is 1 for the list
 * path, 2 for an archive and 0 after three failed attempts.
 */
#include "addons/create_filelist_xml.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "addons/base_add_on_manager.h"
#include "platform/base/path_util.h"
#include "tests/addons/base_pack_test_fixture.h"
#include "tests/support/pack_generator.h"

namespace {

namespace fs = std::filesystem;
using test_support::XmlAttributes;

// Fixed digests that, joined with the add-on name, give the list key name + "." + md5 + ".xml"
// requested from the server and kept in the cache.
constexpr char kMd5Core[] = "11111111111111111111111111111111";
constexpr char kMd5Bags[] = "22222222222222222222222222222222";
constexpr char kMd5Option[] = "33333333333333333333333333333333";
constexpr char kMd5Music[] = "44444444444444444444444444444444";
constexpr char kMd5Wide[] = "55555555555555555555555555555555";

// U+1D11E is a surrogate pair in UTF-16 and sorts before U+FF21 there, but
// after it as a 32-bit wide character; U+63D2 comes before both.
const std::string kMusic = "\xF0\x9D\x84\x9E" "Music";
const std::string kWide = "\xEF\xBC\xA1" "ddon";
// Starts with CJK characters and holds a space, so it sorts after every ASCII name and must
// survive percent-encoding in the request.
const std::string kBags = "插件 Bags";

class CreateFilelistXmlTest : public test_support::BasePackTest {
 protected:
  // Five add-ons. The optional one is marked only by X-Tamwick-Option, and the core list mixes a
  // lower-case checksum, an upper-case one and an entry with none. The last two add-ons have empty
  // lists.
  void PublishSamplePack() {
    PublishServerList("7", {
        {{"name", "TamwickCore"}, {"md5", kMd5Core}, {"Title-zhCN", "核心"},
         {"Notes-zhCN", "n & m"}, {"Author", "T"}},
        {{"name", kBags}, {"md5", kMd5Bags}, {"Title-zhCN", "背包"}},
        {{"name", "OptionalAddon"}, {"md5", kMd5Option}, {"X-Tamwick-Option", "1"}},
        {{"name", kMusic}, {"md5", kMd5Music}},
        {{"name", kWide}, {"md5", kMd5Wide}},
    });
    PublishFileList("TamwickCore", kMd5Core, {
        {{"size", "12"}, {"path", "TamwickCore.toc"},
         {"checksum", "0123456789abcdef0123456789abcdef"}},
        {{"path", "Locale\\zhCN.lua"}, {"checksum", "0123456789ABCDEF0123456789ABCDEF"}},
        {{"path", "Locale\\noChecksum.lua"}},
    });
    PublishFileList(kBags, kMd5Bags, {
        {{"path", "背包 主.lua"}, {"checksum", "fedcba9876543210fedcba9876543210"}},
    });
    PublishFileList("OptionalAddon", kMd5Option, {
        {{"path", "OptionalAddon.toc"}, {"checksum", "00000000000000000000000000000000"}},
    });
    PublishFileList(kMusic, kMd5Music, {});
    PublishFileList(kWide, kMd5Wide, {});
  }

  // Same key PublishFileList uses, so expectations name the exact file requested and cached.
  static std::string Key(const std::string& name, const char* md5) {
    return name + "." + md5 + ".xml";
  }
};

TEST_F(CreateFilelistXmlTest, FirstRunFetchesEveryListAndWritesTheMergedDocument) {
  PublishSamplePack();
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 1);

  // Lists come in key order by UTF-16 code units.
  EXPECT_EQ(TakeRequests(),
            (std::vector<std::string>{"s_7.xml", Key("OptionalAddon", kMd5Option),
                                      Key("TamwickCore", kMd5Core), Key(kBags, kMd5Bags),
                                      Key(kMusic, kMd5Music), Key(kWide, kMd5Wide)}));
  // The merged document keeps that add-on order: 'O' 0x4F < 'T' 0x54 < U+63D2 < 0xD834 (lead unit
  // of U+1D11E) < U+FF21. Attributes are sorted by byte value, so X-Tamwick-Option and Author
  // precede md5 and name, & becomes &amp;, and a file-less add-on closes itself.
  EXPECT_EQ(test_support::ReadFile(MergedDocument()),
            "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n"
            "<AddOns>\n"
            "    <AddOn X-Tamwick-Option=\"1\" md5=\"" + std::string(kMd5Option) +
                "\" name=\"OptionalAddon\">\n"
            "        <File checksum=\"00000000000000000000000000000000\" "
                "path=\"OptionalAddon.toc\" />\n"
            "    </AddOn>\n"
            "    <AddOn Author=\"T\" Notes-zhCN=\"n &amp; m\" Title-zhCN=\"核心\" md5=\"" +
                kMd5Core + "\" name=\"TamwickCore\">\n"
            "        <File checksum=\"0123456789abcdef0123456789abcdef\" "
                "path=\"TamwickCore.toc\" size=\"12\" />\n"
            "        <File checksum=\"0123456789ABCDEF0123456789ABCDEF\" "
                "path=\"Locale\\zhCN.lua\" />\n"
            "        <File path=\"Locale\\noChecksum.lua\" />\n"
            "    </AddOn>\n"
            "    <AddOn Title-zhCN=\"背包\" md5=\"" + kMd5Bags + "\" name=\"" + kBags + "\">\n"
            "        <File checksum=\"fedcba9876543210fedcba9876543210\" "
                "path=\"背包 主.lua\" />\n"
            "    </AddOn>\n"
            "    <AddOn md5=\"" + kMd5Music + "\" name=\"" + kMusic + "\" />\n"
            "    <AddOn md5=\"" + kMd5Wide + "\" name=\"" + kWide + "\" />\n"
            "</AddOns>\n");

  // The server list became the accepted list.
  EXPECT_FALSE(fs::exists(DataFolder() / "s_7.xml"));
  // The accepted list is a byte copy of the published server list.
  EXPECT_EQ(test_support::ReadFile(DataFolder() / "c_7.xml"),
            test_support::ReadFile(published_ / "s_7.xml"));

  // The optional add-on is in the document but not in the pack; the checksum
  // text stays as the list writes it; a file without checksum is no file.
  const CBaseAddOnManager::PackMap pack = manager->GetPackMap();
  // Pack order matches request order with the optional add-on left out.
  std::vector<std::string> names;
  for (const auto& [name, addon] : pack) names.push_back(name.ToString());
  EXPECT_EQ(names, (std::vector<std::string>{"TamwickCore", kBags, kMusic, kWide}));
  const CBaseAddOn& core = pack.at(CefString("TamwickCore"));
  EXPECT_EQ(core.name.ToString(), "TamwickCore");
  // Two files, not three: the entry without a checksum is dropped.
  EXPECT_EQ(core.files.size(), 2u);
  EXPECT_EQ(core.files.at(CefString("Locale\\zhCN.lua")).ToString(),
            "0123456789ABCDEF0123456789ABCDEF");
  // The name becomes the map key and the name field, never an attribute.
  EXPECT_FALSE(core.attributes.contains(CefString("name")));
  EXPECT_EQ(core.GetAttribute("md5").ToString(), kMd5Core);
  EXPECT_EQ(core.GetAttribute("Title-zhCN").ToString(), "核心");

  // Progress: the run's 0, one step per changed list, then the load's 0.
  EXPECT_EQ(sink_.ProgressValues(), (std::vector<int32_t>{0, 0, 0, 20, 40, 60, 80, 0}));
}

TEST_F(CreateFilelistXmlTest, LaterRunsFetchOnlyWhatChanged) {
  PublishSamplePack();
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  TakeRequests();
  // Kept so the later runs can show that the merged document is rebuilt byte for byte.
  const std::string merged = test_support::ReadFile(MergedDocument());

  // Same server list: only the server list is fetched.
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(TakeRequests(), std::vector<std::string>{"s_7.xml"});
  EXPECT_EQ(test_support::ReadFile(MergedDocument()), merged);

  // A cached list deleted by hand is fetched again although its key is
  // accepted; one that no longer parses too.
  fs::remove(CacheFolder() / Key("TamwickCore", kMd5Core));
  // A truncated list counts as missing even though its key is in the accepted list.
  test_support::WriteFile(CacheFolder() / Key(kMusic, kMd5Music), "<Files><File");
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"s_7.xml", Key("TamwickCore", kMd5Core),
                                                      Key(kMusic, kMd5Music)}));
  // Refetching the same two lists leaves the merged document unchanged.
  EXPECT_EQ(test_support::ReadFile(MergedDocument()), merged);

  // A new MD5 for one add-on: its new list is fetched, the old one and any
  // other stray file of the cache are deleted.
  constexpr char kNewMd5[] = "99999999999999999999999999999999";
  // Only core and bags remain, and core has a new digest. Its old cached list and the lists of the
  // three dropped add-ons are deleted, leaving exactly the two current keys.
  PublishServerList("7", {
      {{"name", "TamwickCore"}, {"md5", kNewMd5}},
      {{"name", kBags}, {"md5", kMd5Bags}, {"Title-zhCN", "背包"}},
  });
  PublishFileList("TamwickCore", kNewMd5, {{{"path", "New.lua"}, {"checksum", kNewMd5}}});
  // A file the run never wrote, which must be cleared from the cache as well.
  test_support::WriteFile(CacheFolder() / "stray.txt", "x");
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"s_7.xml", Key("TamwickCore", kNewMd5)}));
  std::vector<std::string> cached;
  for (const auto& entry : fs::directory_iterator(CacheFolder())) {
    cached.push_back(entry.path().filename().string());
  }
  std::sort(cached.begin(), cached.end());
  EXPECT_EQ(cached, (std::vector<std::string>{Key("TamwickCore", kNewMd5), Key(kBags, kMd5Bags)}));
  const CBaseAddOnManager::PackMap pack = manager->GetPackMap();
  ASSERT_EQ(pack.size(), 2u);
  EXPECT_EQ(pack.at(CefString("TamwickCore")).files.at(CefString("New.lua")).ToString(), kNewMd5);
}

// A corrupt c_7.xml leaves no known keys, so the server list and all five add-on lists are fetched
// again (six requests) and c_7.xml is rewritten.
TEST_F(CreateFilelistXmlTest, AnUnreadableAcceptedListMakesEveryListNew) {
  PublishSamplePack();
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  TakeRequests();
  test_support::WriteFile(DataFolder() / "c_7.xml", "not a document");
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(TakeRequests().size(), 6u);
  EXPECT_EQ(test_support::ReadFile(DataFolder() / "c_7.xml"),
            test_support::ReadFile(published_ / "s_7.xml"));
}

// Both a self-closing root and an explicit empty root with a declaration count as a real, empty
// list.
TEST_F(CreateFilelistXmlTest, AnEmptyServerListIsAnEmptyPack) {
  for (const std::string& list :
       {std::string("<AddOns/>"), std::string("<?xml version=\"1.0\"?>\n<AddOns></AddOns>\n")}) {
    SCOPED_TRACE(list);
    Publish("s_7.xml", list);
    CBaseAddOnManager* manager = MakeManager();
    ASSERT_TRUE(manager->CheckFileList());
    EXPECT_EQ(manager->list_mode(), 1);
    EXPECT_TRUE(manager->GetPackMap().empty());
    EXPECT_EQ(test_support::ReadFile(MergedDocument()),
              "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOns />\n");
  }
}

// Bodies that would read as "no add-ons" are no list: taking one would empty
// the pack and retire every installed add-on.
TEST_F(CreateFilelistXmlTest, BodiesThatOnlyLookEmptyFailTheAttempt) {
  PublishSamplePack();
  CBaseAddOnManager* first = MakeManager();
  ASSERT_TRUE(first->CheckFileList());
  const std::string accepted = test_support::ReadFile(DataFolder() / "c_7.xml");
  const std::string good = test_support::ReadFile(published_ / "s_7.xml");
  // With both archives answering 404, the fallback cannot rescue a refused server list.
  Withdraw("filelist.xml.z.7");
  Withdraw("filelist.xml.z");

  // Declaration only, comment only, an HTML fragment, the good list cut just after its
  // declaration, and the good list behind a DOCTYPE with an entity: each must fail.
  const std::string bodies[] = {
      "<?xml version=\"1.0\"?>\n",
      "<!-- maintenance -->",
      "<h1>Service busy</h1>",
      good.substr(0, good.find("?>") + 2),
      "<!DOCTYPE AddOns [ <!ENTITY e \"x\"> ]>\n" + good.substr(good.find("?>") + 2),
  };
  for (const std::string& body : bodies) {
    SCOPED_TRACE(body);
    Publish("s_7.xml", body);
    CBaseAddOnManager* manager = MakeManager();
    // A fresh manager per body. Failure leaves list mode 0, no merged document, and the earlier
    // accepted list untouched.
    EXPECT_FALSE(manager->CheckFileList());
    EXPECT_EQ(manager->list_mode(), 0);
    EXPECT_FALSE(fs::exists(MergedDocument()));
    EXPECT_EQ(test_support::ReadFile(DataFolder() / "c_7.xml"), accepted);
  }
}

// An error page served with 200 in place of one add-on's file list fails the
// attempt and is not cached, so the good list published later is fetched.
TEST_F(CreateFilelistXmlTest, AnErrorPageAsAnAddOnListIsNeitherTakenNorCached) {
  PublishSamplePack();
  const std::string core_list = Key("TamwickCore", kMd5Core);
  const std::string good = test_support::ReadFile(published_ / core_list);
  Withdraw("filelist.xml.z.7");
  Withdraw("filelist.xml.z");
  for (const std::string& page : {std::string("<html><body><h1>Service busy</h1></body></html>"),
                                  std::string("<h1>Service busy</h1>")}) {
    SCOPED_TRACE(page);
    Publish(core_list, page);
    CBaseAddOnManager* manager = MakeManager();
    EXPECT_FALSE(manager->CheckFileList());
    // The page is neither cached nor accepted, so no later run can take it as current.
    EXPECT_FALSE(fs::exists(CacheFolder() / core_list));
    EXPECT_FALSE(fs::exists(DataFolder() / "c_7.xml"));
  }

  // Republishing the real list succeeds because nothing from the bad pages was kept.
  Publish(core_list, good);
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(manager->GetPackMap().at(CefString("TamwickCore")).files.size(), 2u);
}

TEST_F(CreateFilelistXmlTest, WithoutTheServerListTheListArchivesAreTried) {
  const std::string merged = test_support::ListXml("AddOns", "AddOn", {
      {{"name", "FromArchive"}, {"md5", kMd5Core}},
      {{"name", "Optional"}, {"md5", kMd5Core}, {"X-Tamwick-Option", "1"}}});
  // The versioned archive first, then the plain one.
  PublishListArchive("filelist.xml.z", merged);
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 2);
  // s_7.xml and the versioned archive answer 404, so the plain archive is the third request.
  EXPECT_EQ(TakeRequests(),
            (std::vector<std::string>{"s_7.xml", "filelist.xml.z.7", "filelist.xml.z"}));
  EXPECT_EQ(test_support::ReadFile(MergedDocument()), merged);
  const CBaseAddOnManager::PackMap pack = manager->GetPackMap();
  ASSERT_EQ(pack.size(), 1u);
  EXPECT_TRUE(pack.contains(CefString("FromArchive")));
  // The downloaded archive stays.
  EXPECT_TRUE(fs::exists(TempDataFolder() / "filelist.xml.z"));

  // Once the versioned archive exists, the plain one is no longer requested.
  PublishListArchive("filelist.xml.z.7", test_support::ListXml("AddOns", "AddOn", {
      {{"name", "Versioned"}, {"md5", kMd5Core}}}));
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"s_7.xml", "filelist.xml.z.7"}));
  EXPECT_TRUE(manager->GetPackMap().contains(CefString("Versioned")));

  // An archive whose document names only unusable add-ons gives no pack.
  PublishListArchive("filelist.xml.z.7", test_support::ListXml("AddOns", "AddOn", {
      {{"name", "..\\..\\Escape"}, {"md5", kMd5Core}}}));
  // The run fails, yet list mode stays 2 and the pack ends up empty.
  EXPECT_FALSE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 2);
  EXPECT_TRUE(manager->GetPackMap().empty());
  // No file of the unusable add-on was written outside the client's folders.
  EXPECT_EQ(FilesOutsideClientFolders(), std::vector<fs::path>{});
}

TEST_F(CreateFilelistXmlTest, ErrorPagesAsListArchivesAreNoLists) {
  Publish("filelist.xml.z.7", "<html><body>Not here</body></html>");
  Publish("filelist.xml.z", "<html><body>Not here</body></html>");
  CBaseAddOnManager* manager = MakeManager();
  EXPECT_FALSE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 0);
  // Each of three attempts asks for s_7.xml and both archives: 3 x 3 = 9 requests.
  EXPECT_EQ(TakeRequests().size(), 9u);
  EXPECT_FALSE(fs::exists(MergedDocument()));
}

TEST_F(CreateFilelistXmlTest, AFailedListDownloadStopsTheAttemptAndTheArchiveIsTried) {
  // AddOn4's list is never published, so its download answers 404.
  std::vector<XmlAttributes> addons;
  for (int i = 0; i < 10; ++i) {
    const std::string name = "AddOn" + std::to_string(i);
    addons.push_back({{"name", name}, {"md5", kMd5Core}});
    if (i != 4) PublishFileList(name, kMd5Core, {});
  }
  PublishServerList("7", addons);
  // Run directly with no sink; Run returns the list mode.
  CCreateFilelistXml creator(L"7", nullptr);
  EXPECT_EQ(creator.Run(), 0);
  std::vector<std::string> attempt = {"s_7.xml"};
  // An attempt fetches lists AddOn0 to AddOn4 in name order, stops at the missing one, then tries
  // both archives: 8 requests per attempt, 24 for three.
  for (int i = 0; i < 5; ++i) attempt.push_back(Key("AddOn" + std::to_string(i), kMd5Core));
  attempt.push_back("filelist.xml.z.7");
  attempt.push_back("filelist.xml.z");
  // Each attempt starts afresh: without an accepted list every list is new.
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) expected.insert(expected.end(), attempt.begin(), attempt.end());
  EXPECT_EQ(TakeRequests(), expected);
  // The accepted list was never replaced and no merged document is left.
  EXPECT_FALSE(fs::exists(DataFolder() / "c_7.xml"));
  EXPECT_FALSE(fs::exists(MergedDocument()));

  // With a list archive the first attempt ends in list mode 2.
  PublishListArchive("filelist.xml.z.7", test_support::ListXml("AddOns", "AddOn", addons));
  TakeRequests();
  // The versioned archive answers the first attempt, so the run ends after 7 requests.
  EXPECT_EQ(creator.Run(), 2);
  // Drops the plain archive, the one request this attempt no longer makes.
  attempt.pop_back();
  EXPECT_EQ(TakeRequests(), attempt);
  EXPECT_TRUE(fs::exists(MergedDocument()));
}

TEST_F(CreateFilelistXmlTest, NothingReachableGivesZeroAfterThreeAttempts) {
  CBaseAddOnManager* manager = MakeManager();
  // A merged document of an earlier run must not be taken as current.
  test_support::WriteFile(MergedDocument(), test_support::ListXml("AddOns", "AddOn", {
      {{"name", "Old"}, {"md5", kMd5Core}}}));
  // LoadFileList reads the stale merged document into the pack map, giving one add-on.
  ASSERT_TRUE(manager->LoadFileList());
  EXPECT_FALSE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 0);
  std::vector<std::string> expected;
  for (int i = 0; i < 3; ++i) {
    expected.insert(expected.end(), {"s_7.xml", "filelist.xml.z.7", "filelist.xml.z"});
  }
  EXPECT_EQ(TakeRequests(), expected);
  // The failed run removes the stale merged document.
  EXPECT_FALSE(fs::exists(MergedDocument()));
  // The pack map stays as it was: only a load replaces it.
  EXPECT_EQ(manager->GetPackMap().size(), 1u);
  // Only the run's opening 0 is reported, since no list was ever fetched.
  EXPECT_EQ(sink_.ProgressValues(), std::vector<int32_t>{0});
}

TEST_F(CreateFilelistXmlTest, ErrorPagesAsServerListFailTheAttempt) {
  PublishSamplePack();
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  const std::string accepted = test_support::ReadFile(DataFolder() / "c_7.xml");
  // Cache entry count after the good run, to show that failed runs add no files.
  const size_t cached = std::distance(fs::directory_iterator(CacheFolder()), {});
  for (const std::string& page :
       {std::string("<html><head><title>502</title></head><body>Bad gateway</body></html>"),
        std::string("Service unavailable"), std::string("")}) {
    SCOPED_TRACE(page);
    // The route is set directly so each page is served with status 200 in place of the server
    // list.
    server_.SetRoute(std::string(test_support::kPackUrlPath) + "s_7.xml",
                     test_support::HttpResponse::Text(200, page));
    TakeRequests();
    EXPECT_FALSE(manager->CheckFileList());
    // Three attempts of three requests each, as with a missing list.
    EXPECT_EQ(TakeRequests().size(), 9u);
    EXPECT_EQ(test_support::ReadFile(DataFolder() / "c_7.xml"), accepted);
    EXPECT_EQ(static_cast<size_t>(std::distance(fs::directory_iterator(CacheFolder()), {})),
              cached);
  }
}

// Names that are relative, rooted, drive-qualified, ".." or empty are dropped. Of the two Good
// entries, only the one with a plain digest survives.
TEST_F(CreateFilelistXmlTest, HostileNamesAndPathsAreDropped) {
  PublishServerList("7", {
      {{"name", "..\\Escape"}, {"md5", kMd5Core}},
      {{"name", "C:\\Evil"}, {"md5", kMd5Core}},
      {{"name", "/etc"}, {"md5", kMd5Core}},
      {{"name", ".."}, {"md5", kMd5Core}},
      {{"name", ""}, {"md5", kMd5Core}},
      {{"name", "Good"}, {"md5", "..\\..\\..\\x"}},
      {{"name", "Good"}, {"md5", kMd5Core}},
  });
  // Only Sub\good.lua stays within the add-on folder; every other path leaves it or is absolute.
  PublishFileList("Good", kMd5Core, {
      {{"path", "..\\..\\escape.lua"}, {"checksum", kMd5Core}},
      {{"path", "C:\\evil.lua"}, {"checksum", kMd5Core}},
      {{"path", "\\evil.lua"}, {"checksum", kMd5Core}},
      {{"path", "/evil.lua"}, {"checksum", kMd5Core}},
      {{"path", "Sub\\..\\..\\evil.lua"}, {"checksum", kMd5Core}},
      {{"path", "Sub\\good.lua"}, {"checksum", kMd5Core}},
  });
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  // Only Good's list is fetched, so no request names a dropped entry.
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"s_7.xml", Key("Good", kMd5Core)}));
  const CBaseAddOnManager::PackMap pack = manager->GetPackMap();
  ASSERT_EQ(pack.size(), 1u);
  const CBaseAddOn& good = pack.at(CefString("Good"));
  ASSERT_EQ(good.files.size(), 1u);
  EXPECT_EQ(good.files.begin()->first.ToString(), "Sub\\good.lua");
  EXPECT_EQ(FilesOutsideClientFolders(), std::vector<fs::path>{});

  // Nothing but hostile entries: the list is refused rather than taken as
  // a pack without add-ons.
  PublishServerList("7", {{{"name", "..\\Escape"}, {"md5", kMd5Core}}});
  TakeRequests();
  EXPECT_FALSE(manager->CheckFileList());
  // A list of nothing but dropped entries is refused, taking three full attempts (9 requests).
  EXPECT_EQ(TakeRequests().size(), 9u);
}

TEST_F(CreateFilelistXmlTest, AVersionThatIsNoPlainNameFetchesNothing) {
  // Empty versions and versions containing a separator or ".." build no request and write no file.
  for (const std::wstring version : {L"../7", L"7/8", L"", L"..", L"a\\b"}) {
    CCreateFilelistXml creator(version, nullptr);
    EXPECT_EQ(creator.Run(), 0);
  }
  EXPECT_EQ(server_.RequestCount(), 0u);
  EXPECT_EQ(FilesOutsideClientFolders(), std::vector<fs::path>{});
}

}  // namespace

namespace {

class SamplePackListTest : public test_support::BasePackTest {
 protected:
  // A generator failure is recorded and an empty pack is returned, so the test goes on and fails
  // on its expectations.
  test_support::GeneratedPack Generate(std::set<test_support::PackHostility> hostilities = {}) {
    test_support::PackDescription description = test_support::SamplePackDescription("7");
    description.hostilities = std::move(hostilities);
    std::optional<test_support::GeneratedPack> pack =
        test_support::GeneratePack(description, published_);
    EXPECT_TRUE(pack.has_value());
    return pack ? *pack : test_support::GeneratedPack{};
  }

  // Add-on name -> (list path -> checksum) of a pack map.
  static std::map<std::string, std::map<std::string, std::string>> FilesOf(
      const CBaseAddOnManager::PackMap& pack) {
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const auto& [name, addon] : pack) {
      auto& of_addon = files[name.ToString()];
      for (const auto& [path, checksum] : addon.files) {
        of_addon[path.ToString()] = checksum.ToString();
      }
    }
    return files;
  }

  // The same for the generated files, leaving out the optional add-on.
  static std::map<std::string, std::map<std::string, std::string>> Expected(
      const test_support::GeneratedPack& pack) {
    std::map<std::string, std::map<std::string, std::string>> files;
    for (const test_support::ExpectedFile& file : pack.files) {
      // The optional add-on is in the document but never in the pack map.
      if (file.addon != "OptionalAddon") files[file.addon][file.path] = file.md5;
    }
    return files;
  }
};

TEST_F(SamplePackListTest, BothWaysGiveTheSameDocumentAndPack) {
  const test_support::GeneratedPack pack = Generate();
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 1);
  EXPECT_EQ(test_support::ReadFile(MergedDocument()), pack.filelist_xml);
  EXPECT_EQ(FilesOf(manager->GetPackMap()), Expected(pack));
  // One server list plus one file list for each list digest.
  EXPECT_EQ(TakeRequests().size(), 1 + pack.list_md5.size());

  // Hiding the server list forces the archive path, where the versioned archive answers at once.
  Withdraw(pack.server_list_name);
  ASSERT_TRUE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 2);
  EXPECT_EQ(TakeRequests(), (std::vector<std::string>{"s_7.xml", "filelist.xml.z.7"}));
  EXPECT_EQ(test_support::ReadFile(MergedDocument()), pack.filelist_xml);
  EXPECT_EQ(FilesOf(manager->GetPackMap()), Expected(pack));
}

TEST_F(SamplePackListTest, HostilePacksLeaveNothingOutsideTheClientsFolders) {
  const test_support::GeneratedPack pack = Generate(
      {test_support::PackHostility::kParentPaths, test_support::PackHostility::kAbsolutePaths});
  CBaseAddOnManager* manager = MakeManager();
  ASSERT_TRUE(manager->CheckFileList());
  const CBaseAddOnManager::PackMap map = manager->GetPackMap();
  for (const auto& [name, addon] : map) {
    // Every surviving name and path must pass the same checks the client uses.
    EXPECT_TRUE(base::IsSafeFileName(name.ToString())) << name.ToString();
    for (const auto& [path, checksum] : addon.files) {
      EXPECT_TRUE(base::IsSafeRelativePath(path.ToString())) << path.ToString();
    }
  }
  EXPECT_TRUE(map.contains(CefString("TamwickCore")));
  // No request may name one of the entries that was dropped.
  for (const std::string& request : TakeRequests()) {
    EXPECT_EQ(request.find("Escape"), std::string::npos) << request;
    EXPECT_EQ(request.find("Evil"), std::string::npos) << request;
  }
  EXPECT_EQ(FilesOutsideClientFolders(), std::vector<fs::path>{});
}

TEST_F(SamplePackListTest, ErrorPagesInPlaceOfEveryListGiveNoPack) {
  const test_support::GeneratedPack pack = Generate({test_support::PackHostility::kErrorPages});
  // The server list is replaced by an HTML page, so every attempt falls back to archives that also
  // fail.
  server_.SetRoute(std::string(test_support::kPackUrlPath) + pack.server_list_name,
                   test_support::HttpResponse::Text(200, "<html><body>busy</body></html>"));
  CBaseAddOnManager* manager = MakeManager();
  EXPECT_FALSE(manager->CheckFileList());
  EXPECT_EQ(manager->list_mode(), 0);
  // Three attempts of three requests each before giving up.
  EXPECT_EQ(TakeRequests().size(), 9u);
  EXPECT_TRUE(manager->GetPackMap().empty());
}

}  // namespace
