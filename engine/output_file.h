// One local output file while it is written: "<name>.part" in its folder, created exclusively and
// locked (flock) for the whole conversion, and given its final name only once it is whole.
//
// A ".part" that no live writer holds (its run was killed) is taken over by the next run of the
// same name; one that is locked is never touched, and the output goes to the next free "_N".
// The folders below the output folder are entered one by one from an open descriptor, so a
// symbolic link there cannot carry the output outside it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

class TOutputFile {
public:
  struct TRequest {
    std::string Path; // the planned final path
    // The output folder the file must stay inside; the folders between it and the file are
    // checked. "" for none (only the file's own folder is used). "." is the working folder.
    std::string Root;
    bool MakeFolders = false; // missing folders are made
    bool Overwrite = false;   // the final name replaces a file already there
    // A leftover ".part" taken over keeps what it holds (the caller may continue it, or Empty
    // it); without, it is emptied.
    bool KeepLeftover = false;
  };

  TOutputFile() = default;
  TOutputFile(const TOutputFile &) = delete;
  TOutputFile &operator=(const TOutputFile &) = delete;
  // Closes the descriptors (which drops the lock); files are left as they are.
  ~TOutputFile();

  // Makes the ".part". "" on success, else the message (the path and what went wrong). ANotes
  // gets what the log should say (a leftover taken over, another name taken).
  std::string Create(const TRequest &ARequest, std::vector<std::string> &ANotes);

  bool Created() const { return FFd >= 0; }
  // The ".part" is a leftover of an earlier run, taken over with what it holds.
  bool TookOver() const { return FTookOver; }
  // Empties the ".part"; "" or the message.
  std::string Empty();
  // The locked descriptor of the file; the writer uses a copy of it.
  int Fd() const { return FFd; }
  std::string PartPath() const;
  // Where the file goes when whole (after Settle: where it went).
  std::string FinalPath() const;
  bool Settled() const { return FSettled; }
  // The file made is still under its name (nobody removed or replaced it).
  bool StillThere() const;
  // Bytes in the file, -1 when unknown.
  int64_t Size() const;

  // Flushes it to the disk; "" or the message.
  std::string Sync();
  // Takes the final name without replacing anything unless overwriting was asked and the final
  // name is none of AProtected (device, inode of files never to be replaced, e.g. the inputs).
  // When the name was taken meanwhile, the next free "_N" of the planned name. "" or the message;
  // ANotes as for Create.
  std::string Settle(const std::vector<std::pair<dev_t, ino_t>> &AProtected,
                     std::vector<std::string> &ANotes);
  // A new file to take the ".part"'s place: unnamed (or under a hidden name) and locked until
  // CommitReplacement. A descriptor of it for the writer (the caller closes it), or -errno.
  int MakeReplacement();
  // The replacement, flushed to the disk, takes the ".part" name and lock; "" or the message.
  std::string CommitReplacement();
  bool HasReplacement() const { return FReplacement >= 0; }
  // The replacement is thrown away.
  void DropReplacement();
  // Sets the modification time of the file made.
  bool SetModified(const struct timespec &ATime);
  // Removes the file made, if it is still under its name.
  void Remove();
  // Drops the lock and the descriptors.
  void Close();

private:
  std::string EnterFolders(const TRequest &ARequest);
  // Creates APartName exclusively and locked: the descriptor, or -errno.
  int CreateLocked(const std::string &APartName);
  // Locks a leftover APartName no live writer holds, emptied unless AKeep: the descriptor, or
  // -errno (EBUSY: it is being written; ESTALE: it changed meanwhile; EEXIST: it is no file to
  // take).
  int TakeOver(const std::string &APartName, bool AKeep);
  bool Exists(const std::string &AName) const;
  // Renames AFrom to ATo unless ATo exists: 0 or -errno.
  int RenameNoReplace(const std::string &AFrom, const std::string &ATo);

  int FDir = -1;
  int FFd = -1;
  std::string FPrefix;  // the path's folder part as given, with its "/" ("" for a bare name)
  std::string FPlanned; // the planned file name
  std::string FName;    // the final file name (the ".part" is FName + ".part")
  bool FOverwrite = false;
  bool FSettled = false;
  bool FTookOver = false;
  int FReplacement = -1;
  std::string FReplacementName; // "" while it has none
  dev_t FDev = 0;
  ino_t FIno = 0;
};
