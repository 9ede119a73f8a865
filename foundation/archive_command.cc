#include "foundation/archive_command.h"

#include <filesystem>
#include <new>
#include <optional>
#include <string_view>

#include "platform/base/log.h"
#include "platform/base/path_util.h"
#include "platform/base/settings.h"
#include "platform/base/utf.h"
#include "platform/sevenzip/archive.h"
#include "platform/sevenzip/zip_create.h"

namespace {

namespace fs = std::filesystem;

struct ArchiveCommand {
  enum class Kind { kExtract, kUpdate };
  Kind kind = Kind::kExtract;
  fs::path archive;
  fs::path output_folder;
  std::vector<fs::path> files;
};


bool IsWord(std::wstring_view text, std::string_view word) {
  return base::EqualsIgnoringAsciiCase(base::WideToUTF8(text), word);
}

// The command line after the program name, or std::nullopt (with a log line)
// for anything but the two forms the front end knows.
std::optional<ArchiveCommand> ParseCommandLine(const std::vector<std::wstring>& arguments) {
  std::vector<std::wstring_view> names;
  std::optional<std::wstring_view> output_folder;
  bool yes = false;
  for (size_t i = 1; i < arguments.size(); ++i) {
    const std::wstring_view argument = arguments[i];
    if (argument.empty()) {
      LOG(ERROR) << "archive command: empty argument " << i;
      return std::nullopt;
    }
    if (argument.front() != L'-') {
      names.push_back(argument);
      continue;
    }
    if (IsWord(argument, "-y") && !yes) {
      yes = true;
    } else if (argument.size() > 2 && IsWord(argument.substr(0, 2), "-o") && !output_folder) {
      output_folder = argument.substr(2);
    } else {
      LOG(ERROR) << "archive command: unknown or repeated switch " << base::WideToUTF8(argument);
      return std::nullopt;
    }
  }
  if (names.size() < 2) {
    LOG(ERROR) << "archive command: missing command or archive name";
    return std::nullopt;
  }

  ArchiveCommand command;
  command.archive = base::PathFromWide(names[1]);
  if (IsWord(names[0], "x")) {
    // Extraction names exactly one archive and where its items go.
    if (names.size() != 2 || !output_folder) {
      LOG(ERROR) << "archive command: x takes one archive and -o<folder>";
      return std::nullopt;
    }
    command.kind = ArchiveCommand::Kind::kExtract;
    command.output_folder = base::PathFromWide(*output_folder);
    return command;
  }
  if (IsWord(names[0], "u")) {
    // Without a file list the command would take the whole working folder;
    // nothing here ever means that.
    if (names.size() < 3 || output_folder) {
      LOG(ERROR) << "archive command: u takes an archive and the paths to add";
      return std::nullopt;
    }
    if (!base::EqualsIgnoringAsciiCase(command.archive.extension().native(), ".zip")) {
      LOG(ERROR) << "archive command: only ZIP archives can be written: "
                 << command.archive.string();
      return std::nullopt;
    }
    command.kind = ArchiveCommand::Kind::kUpdate;
    for (size_t i = 2; i < names.size(); ++i)
      command.files.push_back(base::PathFromWide(names[i]));
    return command;
  }
  LOG(ERROR) << "archive command: unknown command " << base::WideToUTF8(names[0]);
  return std::nullopt;
}

int ExitCodeForEngineResult(sevenzip::HRESULT result) {
  if (result == sevenzip::E_OUTOFMEMORY) return kArchiveExitOutOfMemory;
  if (result == sevenzip::E_ABORT) return kArchiveExitUserBreak;
  return kArchiveExitFatalError;
}

// Hands the format library's progress to the caller's notifier with the
// output path as wide text.
class NotifierObserver final : public sevenzip::ExtractObserver {
 public:
  explicit NotifierObserver(IExtractNotifer* notifier) : notifier_(notifier) {}

  void OnTotal(uint64_t total) override { notifier_->OnTotal(total); }
  void OnCompleted(uint64_t done) override { notifier_->OnCompleted(done); }
  void OnItem(const fs::path& output_path) override {
    const std::wstring path = base::UTF8ToWide(output_path.native());
    notifier_->OnItem(path.c_str());
  }

 private:
  IExtractNotifer* const notifier_;
};

int RunExtract(const ArchiveCommand& command, IExtractNotifer* notifier) {
  NotifierObserver observer(notifier);
  sevenzip::ExtractOptions options;
  options.password = std::wstring();
  const long long limit_mb = base::GetSettingInt(base::kExtractLimitMb, 4096);
  if (limit_mb > 0) options.max_total_bytes = static_cast<uint64_t>(limit_mb) << 20;
  if (notifier) options.observer = &observer;
  // Decoding on the extracting thread keeps the decoder's memory to one
  // dictionary: the library's own threads would each hold a whole block of
  // output, so a small package that unpacks to gigabytes took gigabytes.
  // It also keeps the notifier on the extracting thread.
  options.single_thread = true;
  const sevenzip::ExtractResult result =
      sevenzip::ExtractArchive(command.archive, command.output_folder, options);
  switch (result.status) {
    case sevenzip::ArchiveStatus::kOk:
      // Callers take success to mean every item is in place.
      return result.item_errors == 0 && !result.archive_damaged ? kArchiveExitSuccess
                                                                 : kArchiveExitFatalError;
    case sevenzip::ArchiveStatus::kFailed:
      return ExitCodeForEngineResult(result.engine_result);
    default:
      LOG(ERROR) << "cannot extract " << command.archive.string() << " (status "
                 << static_cast<int>(result.status) << ")";
      return kArchiveExitFatalError;
  }
}

int RunUpdate(const ArchiveCommand& command) {
  std::error_code ec;
  if (fs::symlink_status(command.archive, ec).type() != fs::file_type::not_found) {
    // Writing a fresh archive here would drop the items already in it.
    LOG(ERROR) << "cannot update the existing archive " << command.archive.string();
    return kArchiveExitFatalError;
  }
  const sevenzip::CreateZipResult result =
      sevenzip::CreateZipArchive(command.archive, command.files);
  if (!result.ok) return ExitCodeForEngineResult(result.engine_result);
  return result.skipped_inputs == 0 ? kArchiveExitSuccess : kArchiveExitWarning;
}

}  // namespace

int RunArchiveCommand(const std::vector<std::wstring>& arguments, IExtractNotifer* notifier) {
  try {
    if (arguments.size() == 1) return kArchiveExitSuccess;
    const std::optional<ArchiveCommand> command = ParseCommandLine(arguments);
    if (!command) return kArchiveExitCommandLineError;
    if (command->kind == ArchiveCommand::Kind::kExtract) return RunExtract(*command, notifier);
    return RunUpdate(*command);
  } catch (const std::bad_alloc&) {
    return kArchiveExitOutOfMemory;
  } catch (...) {
    LOG(ERROR) << "archive command failed with an exception";
    return kArchiveExitFatalError;
  }
}
