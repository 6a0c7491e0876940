// The add-folder rule: which files of a folder (and of its subfolders) become jobs.
#include <gtest/gtest.h>

#include "folder_files.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FolderFiles : public ::testing::Test {
protected:
  void SetUp() override {
    Root = fs::temp_directory_path() /
           ("folder_files_test-" + std::to_string(getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(Root);
    fs::create_directories(Root);
  }
  void TearDown() override {
    // An unreadable folder must be readable again to be removed.
    for (const auto &e :
         fs::recursive_directory_iterator(Root, fs::directory_options::skip_permission_denied))
      if (e.is_directory() && !e.is_symlink())
        fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add);
    chmod((Root / "locked").c_str(), 0700);
    fs::remove_all(Root);
  }
  void File(const std::string &AName) {
    fs::create_directories((Root / AName).parent_path());
    std::ofstream(Root / AName) << "x";
  }
  std::string Path(const std::string &AName) const { return (Root / AName).string(); }
  // The listing as "subfolder|path below the root" texts, in order.
  std::vector<std::string> Listed(const TFolderListing &AListing) const {
    std::vector<std::string> texts;
    for (const TFolderFile &f : AListing.Files)
      texts.push_back(f.Subfolder + "|" + f.Path.substr(Root.string().size() + 1));
    return texts;
  }
  fs::path Root;
};

TEST_F(FolderFiles, FlatListingTakesRegularFilesOfTheFolderOnlySortedWithoutCase) {
  for (const char *name : {"b.avi", "A.mp4", ".hidden", "中文 名称.mkv", "sub/inner.mp4"})
    File(name);
  ASSERT_EQ(mkfifo(Path("pipe.mp4").c_str(), 0600), 0);
  fs::create_symlink(Root / "b.avi", Root / "link.avi");
  fs::create_symlink(Root / "missing", Root / "dangling.avi");
  const TFolderListing flat = ListFolderFiles(Root.string(), "*.*", false);
  EXPECT_EQ(Listed(flat), (std::vector<std::string>{"|.hidden", "|A.mp4", "|b.avi", "|link.avi",
                                                    "|中文 名称.mkv"}));
  EXPECT_TRUE(flat.Unreadable.empty());
  // A mask matches without regard to case; "/" at the end of the folder is not doubled.
  EXPECT_EQ(Listed(ListFolderFiles(Root.string() + "/", "*.AVI", false)),
            (std::vector<std::string>{"|b.avi", "|link.avi"}));
  EXPECT_TRUE(ListFolderFiles("", "*.*", true).Files.empty());
}

TEST_F(FolderFiles, RecursiveListingWalksEachFolderOnceThroughLinksAndLoops) {
  for (const char *name : {"top.mp4", "b/clip.mp4", "a/clip.mp4", "a/deep/er/x.mp4"})
    File(name);
  fs::create_directories(Root / "empty");
  // A loop back to the root, a second way into "a", and a second name for a file.
  fs::create_directory_symlink(Root, Root / "a" / "loop");
  fs::create_directory_symlink(Root / "a", Root / "z_again");
  fs::create_symlink(Root / "top.mp4", Root / "b" / "top_link.mp4");
  size_t calls = 0;
  const TFolderListing listing = ListFolderFiles(Root.string(), "*.*", true, [&](size_t) {
    ++calls;
    return true;
  });
  EXPECT_EQ(Listed(listing),
            (std::vector<std::string>{"|top.mp4", "a|a/clip.mp4", "a/deep/er|a/deep/er/x.mp4",
                                      "b|b/clip.mp4"}));
  EXPECT_FALSE(listing.Cancelled);
  EXPECT_GE(calls, 6u); // root, a, a/deep, a/deep/er, b, empty

  // Stopped by its caller after the first folder.
  const TFolderListing stopped =
      ListFolderFiles(Root.string(), "*.*", true, [](size_t AFound) { return AFound == 0; });
  EXPECT_TRUE(stopped.Cancelled);
  EXPECT_EQ(Listed(stopped), std::vector<std::string>{"|top.mp4"});
}

TEST_F(FolderFiles, UnreadableFoldersAreNamedAndTheRestIsListed) {
  File("ok/a.mp4");
  File("locked/b.mp4");
  chmod(Path("locked").c_str(), 0);
  // Permission bits do not bind root: then the listing runs in a child as nobody.
  int pipeFds[2];
  ASSERT_EQ(pipe(pipeFds), 0);
  const bool asNobody = geteuid() == 0;
  const pid_t child = asNobody ? fork() : 0;
  if (child == 0) {
    if (asNobody && setuid(65534) != 0)
      _exit(3);
    const TFolderListing listing = ListFolderFiles(Root.string(), "*.*", true);
    std::string text;
    for (const std::string &line : Listed(listing))
      text += "F" + line + "\n";
    for (const TUnreadableFolder &f : listing.Unreadable)
      text += "U" + f.Path + "|" + std::to_string(f.Error) + "\n";
    (void)!write(pipeFds[1], text.data(), text.size());
    if (asNobody)
      _exit(0);
  }
  close(pipeFds[1]);
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(pipeFds[0], buf, sizeof(buf))) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(pipeFds[0]);
  if (child > 0) {
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  std::vector<std::string> lines;
  for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
    lines.push_back(text.substr(at, end - at));
  EXPECT_EQ(lines, (std::vector<std::string>{"Fok|ok/a.mp4",
                                             "U" + Path("locked") + "|" + std::to_string(EACCES)}));

  const TFolderListing missing = ListFolderFiles(Path("missing"), "*.*", false);
  ASSERT_EQ(missing.Unreadable.size(), 1u);
  EXPECT_EQ(missing.Unreadable[0].Error, ENOENT);
}

TEST_F(FolderFiles, ThousandsOfFilesInADeepTreeAreListedOnceEach) {
  // Deeper than a recursive walk's stack would like, wider than a screenful.
  fs::path deep = Root;
  for (int i = 0; i < 300; ++i)
    deep /= "d";
  fs::create_directories(deep);
  std::ofstream(deep / "bottom.mp4") << "x";
  for (int i = 0; i < 2000; ++i)
    std::ofstream(Root / ("f" + std::to_string(i) + ".mp4")) << "x";
  const TFolderListing listing = ListFolderFiles(Root.string(), "*.*", true);
  ASSERT_EQ(listing.Files.size(), 2001u);
  EXPECT_EQ(listing.Files.back().Path, (deep / "bottom.mp4").string());
  EXPECT_EQ(listing.Files.back().Subfolder.size(), 300u * 2 - 1);
}

} // namespace
