#include "folder_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <memory>
#include <set>
#include <utility>

namespace {

using TIdentity = std::pair<dev_t, ino_t>;

struct TDirCloser {
  void operator()(DIR *ADir) const { closedir(ADir); }
};
using TDirPtr = std::unique_ptr<DIR, TDirCloser>;

// By name without regard to ASCII case; equal names then by their bytes, so the order is the
// same on every run.
bool NameLess(const std::string &A, const std::string &B) {
  const auto Lower = [](unsigned char C) { return static_cast<char>(std::tolower(C)); };
  const size_t N = std::min(A.size(), B.size());
  for (size_t I = 0; I < N; ++I) {
    const char X = Lower(static_cast<unsigned char>(A[I]));
    const char Y = Lower(static_cast<unsigned char>(B[I]));
    if (X != Y)
      return static_cast<unsigned char>(X) < static_cast<unsigned char>(Y);
  }
  if (A.size() != B.size())
    return A.size() < B.size();
  return A < B;
}

std::string Join(const std::string &AFolder, const std::string &AName) {
  if (AFolder.empty() || AFolder.back() == '/')
    return AFolder + AName;
  return AFolder + "/" + AName;
}

struct TPending {
  std::string Path;
  std::string Subfolder;
};

} // namespace

TFolderListing ListFolderFiles(const std::string &AFolder, const std::string &AMask,
                               bool ARecursive, const TFolderProgress &AProgress) {
  TFolderListing Listing;
  if (AFolder.empty())
    return Listing;
  const bool Every = AMask == "*.*" || AMask == "*";
  std::set<TIdentity> SeenFolders;
  std::set<TIdentity> SeenFiles;
  // Depth first without recursion: a deep tree must not exhaust the stack.
  std::vector<TPending> Stack{{AFolder, std::string()}};
  while (!Stack.empty()) {
    const TPending Folder = std::move(Stack.back());
    Stack.pop_back();
    if (AProgress && !AProgress(Listing.Files.size())) {
      Listing.Cancelled = true;
      break;
    }
    TDirPtr Dir(opendir(Folder.Path.c_str()));
    if (!Dir) {
      Listing.Unreadable.push_back({Folder.Path, errno});
      continue;
    }
    struct stat FolderStat {};
    if (fstat(dirfd(Dir.get()), &FolderStat) == 0 &&
        !SeenFolders.insert({FolderStat.st_dev, FolderStat.st_ino}).second)
      continue; // reached again through a link
    std::vector<std::string> Files, Folders;
    while (const dirent *Entry = readdir(Dir.get())) {
      const std::string Name = Entry->d_name;
      if (Name == "." || Name == "..")
        continue;
      struct stat St {};
      // Follows links: a link counts as what it points to, a dangling one as nothing.
      if (fstatat(dirfd(Dir.get()), Name.c_str(), &St, 0) != 0)
        continue;
      if (S_ISDIR(St.st_mode)) {
        if (ARecursive)
          Folders.push_back(Name);
        continue;
      }
      if (!S_ISREG(St.st_mode))
        continue;
      if (!Every && fnmatch(AMask.c_str(), Name.c_str(), FNM_CASEFOLD) != 0)
        continue;
      if (ARecursive && !SeenFiles.insert({St.st_dev, St.st_ino}).second)
        continue;
      Files.push_back(Name);
    }
    Dir.reset();
    std::sort(Files.begin(), Files.end(), NameLess);
    for (const std::string &Name : Files)
      Listing.Files.push_back({Join(Folder.Path, Name), Folder.Subfolder});
    // Pushed last first, so that the first in name order is read next.
    std::sort(Folders.begin(), Folders.end(), NameLess);
    for (auto It = Folders.rbegin(); It != Folders.rend(); ++It)
      Stack.push_back({Join(Folder.Path, *It), Join(Folder.Subfolder, *It)});
  }
  return Listing;
}
