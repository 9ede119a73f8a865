/*
 * Writes the sample world's files to disk and registers them as routes on an HttpTestServer, then
 * lays out a portable install whose settings file points every host at that server.
 * ServeSampleWorld generates the base pack first, because its MD5 goes into both editions' info
 * packages. ServeSampleInstall runs ServeSampleWorld, then MakeSampleInstall, which writes the
 * settings file, the sample game through WriteSampleGame, and both editions' settings documents
 * with game_path set to SampleGameProgram. On the first failed write the caller returns nullopt or
 * false, and the files already written stay on disk.
 */
#include "tests/support/sample_world.h"

#include <json/json.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <system_error>

#include "client/wow_config_manager.h"
#include "platform/base/edition.h"
#include "platform/base/settings.h"
#include "tests/support/client_release_generator.h"
#include "tests/support/info_package_generator.h"
#include "tests/support/pack_generator.h"

namespace test_support {
namespace fs = std::filesystem;

namespace {

// A small gradient picture, the preview of every sample add-on.
const unsigned char kPreviewJpeg[] = {
  0xff, 0xd8, 0xff, 0xe0, 0x00, 0x10, 0x4a, 0x46, 0x49, 0x46, 0x00, 0x01,
  0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xff, 0xdb, 0x00, 0x43,
  0x00, 0x10, 0x0b, 0x0c, 0x0e, 0x0c, 0x0a, 0x10, 0x0e, 0x0d, 0x0e, 0x12,
  0x11, 0x10, 0x13, 0x18, 0x28, 0x1a, 0x18, 0x16, 0x16, 0x18, 0x31, 0x23,
  0x25, 0x1d, 0x28, 0x3a, 0x33, 0x3d, 0x3c, 0x39, 0x33, 0x38, 0x37, 0x40,
  0x48, 0x5c, 0x4e, 0x40, 0x44, 0x57, 0x45, 0x37, 0x38, 0x50, 0x6d, 0x51,
  0x57, 0x5f, 0x62, 0x67, 0x68, 0x67, 0x3e, 0x4d, 0x71, 0x79, 0x70, 0x64,
  0x78, 0x5c, 0x65, 0x67, 0x63, 0xff, 0xdb, 0x00, 0x43, 0x01, 0x11, 0x12,
  0x12, 0x18, 0x15, 0x18, 0x2f, 0x1a, 0x1a, 0x2f, 0x63, 0x42, 0x38, 0x42,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63, 0x63,
  0x63, 0x63, 0xff, 0xc0, 0x00, 0x11, 0x08, 0x00, 0x40, 0x00, 0x60, 0x03,
  0x01, 0x22, 0x00, 0x02, 0x11, 0x01, 0x03, 0x11, 0x01, 0xff, 0xc4, 0x00,
  0x16, 0x00, 0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x04, 0xff, 0xc4, 0x00,
  0x15, 0x10, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0xff, 0xc4, 0x00, 0x15,
  0x01, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04, 0xff, 0xc4, 0x00, 0x15, 0x11,
  0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
  0x00, 0x00, 0x00, 0x00, 0x00, 0x12, 0xff, 0xda, 0x00, 0x0c, 0x03, 0x01,
  0x00, 0x02, 0x11, 0x03, 0x11, 0x00, 0x3f, 0x00, 0xc9, 0x24, 0xad, 0x24,
  0xab, 0xb4, 0x92, 0x8c, 0x92, 0xb4, 0x92, 0x59, 0x28, 0xc9, 0x2b, 0x49,
  0x25, 0x92, 0x8c, 0x92, 0xb4, 0x92, 0x59, 0x28, 0xc9, 0x2b, 0x49, 0x25,
  0x92, 0x8c, 0x92, 0xb4, 0x92, 0x59, 0x2a, 0xc9, 0x2b, 0x49, 0x28, 0xad,
  0x44, 0xa3, 0x24, 0xad, 0x24, 0x96, 0x4a, 0x32, 0x4a, 0xd2, 0x49, 0x64,
  0xa3, 0x24, 0xad, 0x24, 0x96, 0x4a, 0x32, 0x4a, 0xd2, 0x49, 0x64, 0xa3,
  0x24, 0xad, 0x24, 0x96, 0x4a, 0xd2, 0x4a, 0xd2, 0x4a, 0x2b, 0x51, 0x28,
  0xc9, 0x2b, 0x49, 0x25, 0x92, 0x8c, 0x92, 0xb4, 0x92, 0x59, 0x28, 0xc9,
  0x2b, 0x49, 0x25, 0x92, 0x8c, 0x92, 0xb4, 0x92, 0x59, 0x28, 0xc9, 0x2b,
  0x49, 0x25, 0x92, 0xb4, 0x92, 0xac, 0x92, 0x8a, 0xd4, 0x4a, 0x52, 0x4a,
  0xb2, 0x49, 0x64, 0xa5, 0x24, 0xab, 0x24, 0x96, 0x4a, 0x52, 0x4a, 0xb2,
  0x49, 0x64, 0xa5, 0x24, 0xab, 0x24, 0x96, 0x4a, 0x52, 0x4a, 0xb2, 0x49,
  0x64, 0xbf, 0xff, 0xd9
};

// An error creating the directory is ignored; it shows up instead as the stream failing. An
// existing file is truncated. The flushed stream's state is returned, so a failure to open or to
// write gives false.
bool WriteBytes(const fs::path& path, const std::string& bytes) {
  std::error_code ec;
  fs::create_directories(path.parent_path(), ec);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out.flush());
}

// A missing or unreadable file gives an empty string, with no other sign of failure.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fields of a form body ("a=1&b=x%20y"; "+" is a blank), decoded.
std::map<std::string, std::string> FormFields(const std::string& body) {
  // The loop runs while start <= size, so the last pair is read even with no trailing "&". For
  // example, "a=1&b=x+y" gives "a=1" (end 3), then "b=x y" (end clamped to 9), then start 10 ends
  // the loop. An empty body gives one empty pair, which is skipped, so the map is empty. Pairs
  // without "=" are dropped, and for a repeated key the last value wins.
  std::map<std::string, std::string> fields;
  size_t start = 0;
  while (start <= body.size()) {
    const size_t end = std::min(body.find('&', start), body.size());
    std::string pair = body.substr(start, end - start);
    // Only literal "+" characters are turned into blanks, before decoding; an encoded plus ("%2B")
    // holds no "+", so this step leaves it alone.
    std::replace(pair.begin(), pair.end(), '+', ' ');
    const size_t equals = pair.find('=');
    if (equals != std::string::npos)
      fields[PercentDecode(pair.substr(0, equals))] = PercentDecode(pair.substr(equals + 1));
    start = end + 1;
  }
  return fields;
}

std::string XmlAttribute(const std::string& name, const std::string& value) {
  // The value is inserted as given, with no escaping, so it must not hold a double quote or "&".
  return " " + name + "=\"" + value + "\"";
}

// The add-on list the add-on site publishes for the sample game version.
std::string SingleAddOnList(const std::string& files_url) {
  // Each add-on's index ties its name to titles[index] and notes[index], to version 1.0.(index+1),
  // and to img/index.jpg and pkg/index.zip, the same paths ServeSampleWorld writes below "files".
  // For example, "HandyNotes" at index 1 gets version 1.0.2, img/1.jpg and pkg/1.zip. Adding a
  // name to kSampleSingleAddOns needs a title and a note here too.
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<AddOnList version=\"1.0\"" +
                     XmlAttribute("url", files_url) + XmlAttribute("purl", files_url) + ">\n";
  const char* titles[] = {"伤害统计", "地图标注", "大地图坐标"};
  const char* notes[] = {"战斗中的伤害与治疗统计", "在地图上标注任务与商人", "在大地图上显示坐标"};
  int index = 0;
  for (const char* name : kSampleSingleAddOns) {
    text += "  <AddOn" + XmlAttribute("name", name) +
            XmlAttribute("version", "1.0." + std::to_string(index + 1)) +
            XmlAttribute("Title-zhCN", titles[index]) + XmlAttribute("Notes-zhCN", notes[index]) +
            XmlAttribute("Author", "Tamwick") +
            XmlAttribute("img", "img/" + std::to_string(index) + ".jpg") +
            XmlAttribute("package", "pkg/" + std::to_string(index) + ".zip") + " />\n";
    ++index;
  }
  return text + "</AddOnList>\n";
}

std::string NewsDocument(const HttpTestServer& server) {
  // The URLs come from server.Url, so they point back at this server. The writer has no
  // indentation and emits UTF-8 text as is, not as escapes.
  Json::Value news(Json::arrayValue);
  const std::pair<const char*, const char*> items[] = {
      {"客户端更新说明", "/wow/log.html"},
      {"经典旧世插件推荐", "/news/1.html"},
      {"新手入门指南", "/news/2.html"},
  };
  for (const auto& [title, path] : items) {
    Json::Value item(Json::objectValue);
    item["title"] = title;
    item["url"] = server.Url(path);
    news.append(item);
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  builder["emitUTF8"] = true;
  return Json::writeString(builder, news);
}

}  // namespace

std::optional<SampleWorld> ServeSampleWorld(HttpTestServer& server, const fs::path& folder,
                                            const std::string& version) {
  SampleWorld world;
  world.version = version;
  world.game_version = kSampleGameVersion;
  // One pack is generated and served at both editions' pack paths.
  const auto pack = GeneratePack(SamplePackDescription(version), folder / "pack");
  if (!pack) return std::nullopt;
  world.pack_md5 = pack->pack_md5;

  for (base::ClientEdition edition :
       {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
    const base::EditionTable& table = base::GetEditionTable(edition);
    server.ServeFolder(std::string(table.base_pack_server_path), pack->folder);
    InfoFileDescription info = SampleInfoDescription(edition, version);
    for (auto& [key, value] : info.values) {
      // The info value is replaced by the generated pack's MD5, so the info package matches what
      // is actually served.
      if (key == "IntegerAddonsZip_Md5") value = pack->pack_md5;
    }
    // The package is written to disk, then read back as the route's body. The route holds a copy
    // of those bytes, not the file.
    const fs::path package = folder / "info" / (std::string(table.info_name) + ".z");
    std::error_code ec;
    fs::create_directories(package.parent_path(), ec);
    if (!WriteInfoPackage(package, std::string(table.info_name), BuildInfoFile(info)))
      return std::nullopt;
    server.SetRoute(std::string(table.info_server_path),
                    HttpResponse::Text(200, ReadBytes(package)));
    // The news document is built once per edition; both editions get the same items.
    server.SetRoute(std::string(table.news_path), HttpResponse::Text(200, NewsDocument(server)));
  }

  server.SetRoute("/wow/log.html", HttpResponse::Text(200, BuildLogPage(version)));
  server.SetRoute(GeneratedClientRelease::kUpdateLogPath,
                  HttpResponse::Text(200, ClientUpdateLogText(version)));
  // A release with only its version set, so its file-list path is derived from the version. The
  // empty list says there is nothing to update.
  GeneratedClientRelease release;
  release.version = version;
  server.SetRoute(release.FileListPath(), HttpResponse::Text(200, ClientFileListText({})));

  const fs::path files = folder / "files";
  int index = 0;
  for (const char* name : kSampleSingleAddOns) {
    const std::string folder_name = name;
    const std::string number = std::to_string(index);
    // Each ZIP holds a .toc whose version, 1.0.(index+1), matches the version the add-on list
    // gives for that entry, and a one-line .lua.
    if (!WriteZip(files / "pkg" / (number + ".zip"),
                  {{folder_name + "/" + folder_name + ".toc",
                    "## Interface: 11302\n## Title: " + folder_name + "\n## Version: 1.0." +
                        std::to_string(index + 1) + "\n" + folder_name + ".lua\n"},
                   {folder_name + "/" + folder_name + ".lua", "-- " + folder_name + "\n"}}) ||
        !WriteBytes(files / "img" / (number + ".jpg"),
                    std::string(reinterpret_cast<const char*>(kPreviewJpeg),
                                sizeof(kPreviewJpeg))))
      return std::nullopt;
    ++index;
  }
  // The folder route is added after every package and preview has been written.
  server.ServeFolder("/files/", files);
  server.SetRoute("/data/wow/xml/addonlist_" + world.game_version + ".xml",
                  HttpResponse::Text(200, SingleAddOnList(server.Url("/files/"))));
  server.SetRoute("/news/1.html", HttpResponse::Text(200, "<html><body>插件推荐</body></html>"));
  server.SetRoute("/news/2.html", HttpResponse::Text(200, "<html><body>入门指南</body></html>"));

  for (const char* path : {"/api/download", "/api/boot", "/api/game_func"})
    server.SetRoute(path, HttpResponse::Text(200, "ok"));
  for (const char* path : {"/passport_download_files.php", "/passport_upload_files.php"})
    server.SetRoute(path, HttpResponse::Text(200, "error"));
  server.SetHandler("/passport_login.php", SamplePassportLogin);
  // Both answers use status 200, so a client can tell them apart only by the body. A request that
  // is not POST, or has no "content" field or an empty one, gets the error text.
  server.SetHandler("/feedback.php", [](const RecordedRequest& request) {
    const std::map<std::string, std::string> form = FormFields(request.body);
    const auto content = form.find("content");
    if (request.method != "POST" || content == form.end() || content->second.empty())
      return HttpResponse::Text(200, "error 反馈内容为空");
    return HttpResponse::Text(200, "success");
  });
  return world;
}

HttpResponse SamplePassportLogin(const RecordedRequest& request) {
  const std::map<std::string, std::string> form = FormFields(request.body);
  // A missing field reads as an empty string, so it can never equal the sample user or password.
  auto field = [&form](const char* name) {
    const auto it = form.find(name);
    return it == form.end() ? std::string() : it->second;
  };
  // Both fields must match exactly. The answer is "success|", the user id, "|" and the token.
  if (request.method == "POST" && field("user") == kSampleUser &&
      field("password") == kSamplePassword)
    return HttpResponse::Text(200, std::string("success|") + kSampleUserId + "|" + kSampleToken);
  return HttpResponse::Text(200, "error 账号或密码错误");
}

fs::path SampleGameProgram(const fs::path& root, bool retail) {
  // Only builds the path; nothing is created.
  return root / "World of Warcraft" / (retail ? "_retail_" : "_classic_") / "Wow.exe";
}

bool WriteSampleGame(const fs::path& root) {
  // For each edition, writes a placeholder program, the character's AddOns.txt (with CRLF line
  // ends) naming the foreign add-on as enabled, and that add-on's .toc and .lua. It stops at the
  // first failed write.
  for (bool retail : {false, true}) {
    const fs::path program = SampleGameProgram(root, retail);
    const fs::path game = program.parent_path();
    const fs::path character =
        game / "WTF" / "Account" / kSampleAccount / kSampleRealm / kSampleCharacter;
    const std::string foreign = kSampleForeignAddOn;
    if (!WriteBytes(program, "MZ sample game program\n") ||
        !WriteBytes(character / "AddOns.txt", foreign + ": enabled\r\n") ||
        !WriteBytes(game / "Interface" / "AddOns" / foreign / (foreign + ".toc"),
                    "## Interface: 11302\n## Title: " + foreign + "\n" + foreign + ".lua\n") ||
        !WriteBytes(game / "Interface" / "AddOns" / foreign / (foreign + ".lua"),
                    "-- " + foreign + "\n"))
      return false;
  }
  return true;
}

bool MakeSampleInstall(const fs::path& folder, const SampleInstallOptions& options) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // Only this directory creation error is checked; the later creations happen inside WriteBytes.
  if (ec) return false;
  const char* shipped[] = {"Tamwick-WOW-Classic", "Tamwick-WOW", "TamwickTurbo-WOW",
                           "resources-classic.pak", "resources.pak"};
  for (const char* name : shipped) {
    const fs::path source = options.programs / name;
    // A program missing from the build is skipped. copy_file resets ec on success, so an error
    // left in ec by exists does not carry over.
    if (!fs::exists(source, ec)) continue;  // a build without that program
    fs::copy_file(source, folder / name, fs::copy_options::overwrite_existing, ec);
    if (ec) return false;
  }
  // The lines are written as: every host key set to the server, the feedback URL, the registry
  // file and autostart folder inside the install, the runner when one is given, then the extra
  // settings in their given order.
  std::string conf = "# A portable install against the local sample server.\n";
  for (const char* key : {base::kUpdateServer, base::kProductSite, base::kDownloadSite,
                          base::kAddonSite, base::kStatisticsServer, base::kCharacterRecordServer,
                          base::kPassportServer, base::kNewsServer, base::kPartnerDownloadServer})
    conf += std::string(key) + "=" + options.server_url + "\n";
  conf += std::string(base::kFeedbackUrl) + "=" + options.server_url + "/feedback.php\n";
  conf += std::string(base::kRegistryFile) + "=" + (folder / "registry.reg").string() + "\n";
  conf += std::string(base::kAutostartFolder) + "=" + (folder / "autostart").string() + "\n";
  if (!options.game_runner.empty())
    conf += std::string(base::kWindowsProgramRunner) + "=" + options.game_runner.string() + "\n";
  for (const auto& [key, value] : options.settings) conf += key + "=" + value + "\n";
  if (!WriteBytes(folder / base::kSettingsFileName, conf)) return false;

  const fs::path game = folder / "game";
  if (!WriteSampleGame(game)) return false;
  for (base::ClientEdition edition :
       {base::ClientEdition::kClassic, base::ClientEdition::kRetail}) {
    // The whole default document with only the game path set; a document
    // that exists is the user's and stays as it is.
    const fs::path document =
        folder / std::string(base::GetEditionTable(edition).config_folder) / "VexSetting.ini";
    // The check runs per edition, so one edition's existing document does not stop the other's
    // from being written.
    if (fs::exists(document, ec)) continue;
    std::string text = CWowConfigManager::DefaultConfigText(edition);
    // The default text must hold exactly this empty game_path member, or the install fails. Only
    // its first occurrence is replaced. valueToQuotedString quotes the path and escapes it as
    // JSON.
    const std::string empty_path = "\"game_path\": \"\"";
    const size_t at = text.find(empty_path);
    if (at == std::string::npos) return false;
    const std::string program =
        SampleGameProgram(game, edition == base::ClientEdition::kRetail).string();
    text.replace(at, empty_path.size(),
                 "\"game_path\": " + Json::valueToQuotedString(program.c_str()));
    if (!WriteBytes(document, text)) return false;
  }
  return true;
}

std::optional<fs::path> ServeSampleInstall(HttpTestServer& server, const fs::path& root,
                                           const fs::path& programs,
                                           std::vector<std::pair<std::string, std::string>> settings) {
  if (!server.started() || !ServeSampleWorld(server, root / "world", "5.3.0.1"))
    return std::nullopt;
  SampleInstallOptions install;
  install.programs = programs;
  install.server_url = server.BaseUrl();
  install.settings = std::move(settings);
  // The install goes to root/"run", next to the world's files.
  const fs::path folder = root / "run";
  if (!MakeSampleInstall(folder, install)) return std::nullopt;
  return folder;
}

}  // namespace test_support
