// Which files of a folder become jobs: the rule of the window's 添加整个目录 and of the
// command-line tool's folder arguments. Whether a listed file is a media file is decided later,
// by examining it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct TFolderFile {
  std::string Path;      // the folder as given, "/", then the path below it
  std::string Subfolder; // the file's folder relative to the one given; "" at its top
};

struct TUnreadableFolder {
  std::string Path;
  int Error = 0; // errno of the attempt
};

struct TFolderListing {
  std::vector<TFolderFile> Files;
  std::vector<TUnreadableFolder> Unreadable; // folders that could not be read
  bool Cancelled = false;                    // the walk was stopped by its caller
};

// Called before each folder is read, with the number of files found so far; false stops the
// walk.
using TFolderProgress = std::function<bool(size_t AFilesSoFar)>;

// The regular files in AFolder (links to regular files included, hidden ones too; pipes,
// devices and sockets left out, since opening one to examine it could block for ever) whose
// names match AMask ("*.*" is every file, as on the system the mask comes from; other masks
// match without regard to case). Each folder's files come sorted by name without regard to
// case. With ARecursive, each subfolder follows its parent's files, in name order and depth
// first, with links to folders followed; every folder is read once however many links lead to
// it, and every file is listed once. An empty AFolder lists nothing.
TFolderListing ListFolderFiles(const std::string &AFolder, const std::string &AMask,
                               bool ARecursive, const TFolderProgress &AProgress = {});
