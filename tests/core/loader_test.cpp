#include "ffmpeg_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

extern "C" {
#include <libavcodec/version.h>
#include <libavutil/version.h>
#include <libswscale/version.h>
}

namespace fs = std::filesystem;

namespace {

// The names of the installed generation of the libraries.
const std::string KAvCodec = "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR);
// Used below both to build expected file paths and to match the function error message.
const std::string KSwScale = "libswscale.so." + std::to_string(LIBSWSCALE_VERSION_MAJOR);

// Every test leaves the process loader as it found it: no path, table names, nothing loaded.
class LoaderTest : public ::testing::Test {
protected:
  // Every library is unloaded and its name cleared by index from 0 to LibraryCount - 1, then the
  // path is cleared, so a path or name set by one test cannot leak into the next.
  void TearDown() override {
    TFFmpegLoader &l = FFLoader();
    for (int i = 0; i < LibraryCount; ++i) {
      l.Unload(static_cast<TLibrary>(i));
      l.SetLibraryFileName(static_cast<TLibrary>(i), "");
    }
    l.SetLibraryPath("");
  }
};

TEST_F(LoaderTest, ComponentSetsLoadAndUnload) {
  TFFmpegLoader &l = FFLoader();
  // Each set must report Loaded after Load and not after Unload.
  for (TLibraries set : {TaskListLibraries, ProbeLibraries, PlayerLibraries}) {
    ASSERT_TRUE(l.Load(set)) << l.LastErrMsg();
    EXPECT_TRUE(l.Loaded(set));
    l.Unload(set);
    EXPECT_FALSE(l.Loaded(set));
  }
  // avDevice is expected to be still unloaded here, before its own Load.
  EXPECT_FALSE(l.Loaded(avDevice));
  ASSERT_TRUE(l.Load(avDevice));
  // Loading again succeeds without reloading.
  EXPECT_TRUE(l.Load(avDevice));
  EXPECT_TRUE(l.Loaded(avDevice));
}

TEST_F(LoaderTest, EmptySetIsRefused) {
  // An empty set is an error that throws, not a load that returns false.
  EXPECT_THROW(FFLoader().Load(TLibraries{}), std::invalid_argument);
  EXPECT_THROW(FFLoader().Unload(TLibraries{}), std::invalid_argument);
}

TEST_F(LoaderTest, FileNamesFollowTheTableUnlessReplaced) {
  TFFmpegLoader &l = FFLoader();
  EXPECT_EQ(l.LibraryFileName(avCodec), KAvCodec);
  EXPECT_EQ(l.LibraryFileName(avUtil), "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR));
  EXPECT_EQ(l.LibraryFileName(swScale), KSwScale);
  EXPECT_EQ(l.LibraryFileName(myUtil), "libc.so.6");
  EXPECT_EQ(l.LibraryFileName(lbSDL), "libSDL2-2.0.so.0");
  // A replacement may be a full path and is returned exactly as given.
  l.SetLibraryFileName(avCodec, "/opt/x/libavcodec.so.59");
  EXPECT_EQ(l.LibraryFileName(avCodec), "/opt/x/libavcodec.so.59");
}

// A folder without the file falls back to the standard search.
TEST_F(LoaderTest, LibraryPathWithoutTheFileUsesTheStandardSearch) {
  TFFmpegLoader &l = FFLoader();
  // The temporary folder holds none of the libraries, so loading must still succeed through the
  // standard search.
  l.SetLibraryPath(fs::temp_directory_path().string());
  EXPECT_TRUE(l.Load(ProbeLibraries)) << l.LastErrMsg();
}

TEST_F(LoaderTest, CopyInTheLibraryPathIsChecked) {
  TFFmpegLoader &l = FFLoader();
  l.SetLibraryPath(LC_FAKELIB_DIR);
  // The folder's libavcodec reports another major version.
  EXPECT_FALSE(l.Load(avCodec));
  // For an installed major of 61, this reads "version 60 found, 61 expected"; rfind with position
  // 0 checks it as a prefix of the message.
  const std::string says = "Load library " + KAvCodec + " error: version " +
                           std::to_string(LIBAVCODEC_VERSION_MAJOR - 1) + " found, " +
                           std::to_string(LIBAVCODEC_VERSION_MAJOR) + " expected";
  EXPECT_EQ(l.LastErrMsg().rfind(says, 0), 0u) << l.LastErrMsg();
  EXPECT_FALSE(l.Loaded(avCodec));
}

TEST_F(LoaderTest, MissingFunctionFailsTheWholeSet) {
  TFFmpegLoader &l = FFLoader();
  l.SetLibraryPath(LC_FAKELIB_DIR);
  // The folder's libswscale lacks the scaler functions; the others come from the system.
  const TLibraries set{avFormat, avUtil, swScale, myUtil};
  // The set fails as one when a single function is missing.
  EXPECT_FALSE(l.Load(set));
  EXPECT_EQ(l.LastErrMsg().rfind("Load function sws_getCachedContext@" + KSwScale + " error: ", 0),
            0u)
      << l.LastErrMsg();
  // None of the four stays loaded, including those that came from the system.
  for (TLibrary lib : {avFormat, avUtil, swScale, myUtil})
    EXPECT_FALSE(l.Loaded(lib)) << lib;
}

TEST_F(LoaderTest, UnloadableFileNamesTheFolder) {
  TFFmpegLoader &l = FFLoader();
  const fs::path dir = fs::temp_directory_path() / "lc_loader_test";
  fs::create_directories(dir);
  {
    // A file under the expected name makes the path search find it, so loading it fails instead of
    // falling back.
    FILE *f = std::fopen((dir / KSwScale).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fputs("not a shared object", f);
    std::fclose(f);
  }
  l.SetLibraryPath(dir.string());
  EXPECT_FALSE(l.Load(ProbeLibraries));
  // Unlike the bare-name case below, the message names the full path inside the folder.
  const std::string expected = "Load library " + (dir / KSwScale).string() + " error: ";
  EXPECT_EQ(l.LastErrMsg().rfind(expected, 0), 0u) << l.LastErrMsg();
  for (TLibrary lib : {avCodec, avFormat, avUtil, swScale, myUtil})
    EXPECT_FALSE(l.Loaded(lib)) << lib;
  fs::remove_all(dir);
}

TEST_F(LoaderTest, MissingLibraryByBareName) {
  TFFmpegLoader &l = FFLoader();
  // With no library path set, the bare name is passed on and appears in the message as given.
  l.SetLibraryFileName(lbSDL, "libno-such-library.so.1");
  EXPECT_FALSE(l.Load(lbSDL));
  EXPECT_EQ(l.LastErrMsg().rfind("Load library libno-such-library.so.1 error: ", 0), 0u)
      << l.LastErrMsg();
}

} // namespace
