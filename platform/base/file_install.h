// Installing several files as one, with a journal that lets the next start
// finish or undo an install that a crash or a kill cut short: after any
// interruption the files are all old or all new, never a mix.
//
// An install first writes every new file as a sibling temporary copy of its
// target (flushed and checked) and keeps every old file as a sibling backup;
// only then does the journal say "ready" (written through a rename and
// flushed), and only then are the copies renamed over their targets. So the
// journal tells what a cut-short install had reached: before "ready" nothing
// installed has changed, from "ready" on every new file is whole on the disk.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace base {

// One file of an install: a copy of `source` goes in place of `target`.
struct FileInstall {
  std::filesystem::path source;
  std::filesystem::path target;
};

// Where an install keeps its journal and what it records there.
struct InstallJournal {
  // The journal file; it exists only while an install is under way (or was
  // cut short).
  std::filesystem::path path;
  // Every target lies below this folder; the journal names targets relative
  // to it and is only ever completed against it.
  std::filesystem::path root;
  // What the install brings, for the log.
  std::string version;
};

// Installs the files as one, in the given order, recording each step in the
// journal: for each file the target's missing folders are made, the source
// is copied (permissions kept) to a sibling temporary file and flushed,
// `verify` (when given) is asked about the copy, and an existing target is
// kept as a sibling backup (a hard link, else a flushed copy). Then the
// journal says "ready" and the copies are renamed over their targets; the
// backups and then the journal go. When any step fails every target keeps
// (or gets back) its old file, targets that were new are removed, every
// copy and backup is removed, and false is returned with a log line. A
// journal left by an earlier install must have been completed first
// (CompleteInstallJournal); one still there fails the install.
using FileInstallCheck =
    std::function<bool(const std::filesystem::path& copy, const FileInstall& file)>;
bool InstallFiles(const std::vector<FileInstall>& files, const FileInstallCheck& verify,
                  const InstallJournal& journal);

enum class JournalCompletion {
  kNone,        // no journal: nothing was under way
  kFinished,    // the install was "ready": every new file is in place
  kRolledBack,  // it was not, or a new file was lost: every old file is back
  kFailed,      // the journal is unreadable or a step failed; it stays for the next try
};

// Finishes what the journal at `journal` records for targets below `root`:
// an install that was "ready" and still has every new file (in place or as
// its copy) is carried to its end; any other is undone. Either way its
// copies, its backups and then the journal are removed, and so is what a
// killed process left of a journal it was writing. Paths the journal
// names outside `root`, or copies and backups that are no sibling temporary
// files of their target, make it unreadable. The caller makes sure no
// install runs on these files meanwhile.
JournalCompletion CompleteInstallJournal(const std::filesystem::path& journal,
                                         const std::filesystem::path& root);

}  // namespace base
