/*
 * Drives TAVProbe against sample clips. It loads a file, decodes pictures forwards and backwards,
 * seeks by time or by bytes, and copies the current picture into a QImage, then checks the frame
 * record against known times, picture types and sizes. Each test builds its own prober, so no
 * state passes between tests. LoadFile must come before Decode, and a decode before CopyToBitmap;
 * the refusal test checks these rules by their error texts. PTS counts microseconds from the
 * stream start, while OriginalPTS stays in the stream's own time base. Picture counts and bitmaps
 * are compared with what the ffmpeg and ffprobe tools give for the same file.
 */
#include "av_probe.h"
#include "probe_test_util.h"

#include <QImage>

#include <cstdlib>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace {

using AVProbeTest = ProbeTest;

TEST_F(AVProbeTest, TwoDecodesFromTheStart) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  EXPECT_FALSE(probe.FrameInfo().Ready);
  ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg();
  const TFrameInfo &fi = probe.FrameInfo();
  EXPECT_TRUE(fi.Ready);
  EXPECT_EQ(fi.PTS, 0);
  EXPECT_TRUE(fi.IsKeyFrame);
  EXPECT_EQ(fi.PictureType, ptI);
  EXPECT_EQ(fi.Width, 640);
  EXPECT_EQ(fi.Height, 360);
  EXPECT_EQ(fi.PixFmt, AV_PIX_FMT_YUV420P);
  EXPECT_EQ(fi.StreamIndex, 0);
  EXPECT_EQ(fi.OriginalPTS, 0);
  EXPECT_GE(fi.Position, 0);
  EXPECT_EQ(fi.Size, 640 * 360 * 3 / 2);
  // The first plane starts exactly at the record's own Buffer, so the pixels are held inside the
  // record.
  EXPECT_EQ(fi.Picture.data[0], fi.Buffer.data());
  ASSERT_TRUE(probe.Decode());
  // The next picture is 40000 later, which is 40 ms, one picture at 25 fps.
  EXPECT_EQ(probe.FrameInfo().PTS, 40000);
  EXPECT_FALSE(probe.FrameInfo().IsKeyFrame);
  EXPECT_EQ(probe.FrameInfo().PictureType, ptP);
  EXPECT_EQ(probe.FrameInfo().OriginalPTS, 512); // 40 ms in 1/12800
  // A copy of the record points into its own buffer.
  const TFrameInfo copy = probe.FrameInfo();
  // The copy's planes must point into its own buffer, not the original's, and keep the same
  // distance from plane 0 to plane 1.
  EXPECT_EQ(copy.Picture.data[0], copy.Buffer.data());
  EXPECT_EQ(copy.Picture.data[1] - copy.Picture.data[0],
            probe.FrameInfo().Picture.data[1] - probe.FrameInfo().Picture.data[0]);
}

// Stepping back retraces the pictures decoded going forwards, on files of different rates,
// containers, start times and key frame intervals (the mkv has a single key frame).
TEST_F(AVProbeTest, StepsBackRetraceTheForwardPictures) {
  // Decodes 40 pictures, then steps back six. The current picture is seen[39], so step 1 must give
  // seen[38] and step 6 must give seen[33]. The mkv's single key frame makes every backward step
  // reach back to the start of the file.
  for (const char *name : {"h264_aac_640x360.mp4", "two_audio_sub.mkv", "mpeg4_mp3_320x240.avi"}) {
    SCOPED_TRACE(name);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(MediaPath(name)));
    std::vector<int64_t> seen;
    for (int i = 0; i < 40; ++i) {
      ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg();
      seen.push_back(probe.FrameInfo().PTS);
    }
    EXPECT_EQ(seen[0], 0); // times count from the stream's start
    for (int i = 1; i <= 6; ++i) {
      ASSERT_TRUE(probe.DecodePreviousFrame()) << probe.LastErrMsg();
      EXPECT_EQ(probe.FrameInfo().PTS, seen[seen.size() - 1 - i]) << "step " << i;
    }
    // A backward seek lands on a key frame at or before the target.
    ASSERT_TRUE(probe.Seek(1000000, {sfBackward}));
    ASSERT_TRUE(probe.Decode());
    EXPECT_TRUE(probe.FrameInfo().IsKeyFrame);
    EXPECT_LE(probe.FrameInfo().PTS, 1000000);
    // A negative time goes back to the first picture.
    ASSERT_TRUE(probe.Seek(-5000000));
    ASSERT_TRUE(probe.Decode());
    EXPECT_EQ(probe.FrameInfo().PTS, 0);
    EXPECT_TRUE(probe.FrameInfo().IsKeyFrame);
  }
}

// A plain seek to 1 s lands exactly on the picture at 1000000. One step back gives the picture
// 40000 earlier, which is not a key frame.
TEST_F(AVProbeTest, PreviousFrameFromOneSecondIsAt960000) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  ASSERT_TRUE(probe.Seek(1000000));
  ASSERT_TRUE(probe.Decode());
  ASSERT_EQ(probe.FrameInfo().PTS, 1000000);
  ASSERT_TRUE(probe.DecodePreviousFrame()) << probe.LastErrMsg();
  EXPECT_EQ(probe.FrameInfo().PTS, 960000);
  EXPECT_FALSE(probe.FrameInfo().IsKeyFrame);
}

// With nothing decoded yet, DecodePreviousKeyFrame gives the file's last key frame, which is at 2
// s in this clip.
TEST_F(AVProbeTest, PreviousKeyFrameOfAFreshFileIsTheLastOne) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  ASSERT_TRUE(probe.DecodePreviousKeyFrame()) << probe.LastErrMsg();
  EXPECT_EQ(probe.FrameInfo().PTS, 2000000);
  EXPECT_TRUE(probe.FrameInfo().IsKeyFrame);
}

// From 2 s, 13 decodes reach 2480000: the key frame at 2000000 plus 12 pictures of 40000 each.
// Going back gives 2 s and then 1 s. Going forward returns to 2 s, and a further
// DecodeNextKeyFrame fails because no key frame follows it.
TEST_F(AVProbeTest, PreviousKeyFrameFromInsideAGroup) {
  TAVProbe probe;
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  ASSERT_TRUE(probe.Seek(2000000));
  for (int i = 0; i < 13; ++i)
    ASSERT_TRUE(probe.Decode());
  ASSERT_EQ(probe.FrameInfo().PTS, 2480000);
  ASSERT_TRUE(probe.DecodePreviousKeyFrame());
  EXPECT_EQ(probe.FrameInfo().PTS, 2000000);
  ASSERT_TRUE(probe.DecodePreviousKeyFrame());
  EXPECT_EQ(probe.FrameInfo().PTS, 1000000);
  ASSERT_TRUE(probe.DecodeNextKeyFrame());
  EXPECT_EQ(probe.FrameInfo().PTS, 2000000);
  EXPECT_FALSE(probe.DecodeNextKeyFrame());
}

TEST_F(AVProbeTest, DecodingToTheEndLosesNoPicture) {
  for (const char *name : {"h264_aac_640x360.mp4", "mpeg4_mp3_320x240.avi"}) {
    // atoi gives 0 for empty or unreadable tool output, and the check for more than 70 pictures
    // rejects that.
    const int pictures = std::atoi(CommandOutput("ffprobe -v error -select_streams v:0 "
                                                 "-count_frames -show_entries "
                                                 "stream=nb_read_frames -of csv=p=0 " +
                                                 ShellQuote(MediaPath(name)))
                                       .c_str());
    // As many as the ffmpeg tool decodes (the samples' length in pictures varies a little
    // between its releases).
    ASSERT_GT(pictures, 70) << name;
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(MediaPath(name)));
    int n = 0;
    int64_t last = -1;
    // Decodes until the first failure. PTS must rise strictly, so no picture repeats, and the
    // count must equal the tool's, so none is lost at the end.
    while (probe.Decode()) {
      EXPECT_GT(probe.FrameInfo().PTS, last) << name;
      last = probe.FrameInfo().PTS;
      ++n;
    }
    EXPECT_EQ(n, pictures) << name;
    // The end of the stream is logged at info level, not error level, and Decode keeps failing
    // after it.
    EXPECT_TRUE(probe.Eof());
    EXPECT_EQ(probe.LastErrMsg(), "stream eof reached.");
    EXPECT_TRUE(Logged(&probe, llInfo, "stream eof reached."));
    EXPECT_FALSE(probe.Decode());
    // A seek clears the end.
    ASSERT_TRUE(probe.Seek(1000000, {sfBackward})) << probe.LastErrMsg();
    EXPECT_FALSE(probe.Eof());
    ASSERT_TRUE(probe.Decode());
    // The backward seek to 1 s gives a picture after the start and no later than 1 s.
    EXPECT_GT(probe.FrameInfo().PTS, 0);
    EXPECT_LE(probe.FrameInfo().PTS, 1000000);
    ASSERT_TRUE(probe.Seek(0));
    ASSERT_TRUE(probe.Decode());
    EXPECT_EQ(probe.FrameInfo().PTS, 0);
  }
}

TEST_F(AVProbeTest, SeekByBytes) {
  TAVProbe probe;
  // The mp4 reader cannot seek by bytes.
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  // The failure keeps the requested byte position in its message and logs it at error level.
  EXPECT_FALSE(probe.Seek(1000, {sfByte}));
  EXPECT_EQ(probe.LastErrMsg(), "could not seek to position 1000 bytes");
  EXPECT_TRUE(Logged(&probe, llError, "could not seek to position 1000 bytes"));
  // The transport stream reader can.
  ASSERT_TRUE(probe.LoadFile(ProbeMedia("programs.ts")));
  ASSERT_TRUE(probe.Decode());
  ASSERT_TRUE(probe.Decode());
  // Two decodes move the read position past zero, so the byte seek back to 0 has somewhere to
  // return from.
  EXPECT_GT(probe.Position(), 0);
  ASSERT_TRUE(probe.Seek(0, {sfByte}));
  ASSERT_TRUE(probe.Decode());
  EXPECT_EQ(probe.FrameInfo().PTS, 0);
}

// The PNG is opened once with an empty format and once with image2 named. Both end up in the
// image2 reader, since both expect the same refusal text. Every further Decode leaves the picture
// pointer unchanged.
TEST_F(AVProbeTest, StillImagesDecodeOnce) {
  for (const char *format : {"", "image2"}) {
    SCOPED_TRACE(format);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(ProbeMedia("still.png"), format)) << probe.LastErrMsg();
    ASSERT_TRUE(probe.Decode());
    const uint8_t *first = probe.FrameInfo().Picture.data[0];
    EXPECT_EQ(probe.FrameInfo().Width, 64);
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(probe.Decode());
      EXPECT_EQ(probe.FrameInfo().Picture.data[0], first);
    }
    EXPECT_FALSE(probe.Seek(0));
    EXPECT_EQ(probe.LastErrMsg(), "\"image2\" format cannot to be seeked.");
    EXPECT_TRUE(Logged(&probe, llInfo, "\"image2\" format cannot to be seeked."));
    // Stepping back still succeeds after the refused seek and leaves a ready picture.
    EXPECT_TRUE(probe.DecodePreviousFrame());
    EXPECT_TRUE(probe.FrameInfo().Ready);
  }
}

TEST_F(AVProbeTest, RefusalsWithTheirTexts) {
  TAVProbe probe;
  // Before any LoadFile, Decode fails and Position reports -1.
  EXPECT_FALSE(probe.Decode());
  EXPECT_EQ(probe.LastErrMsg(), "file not loaded.");
  EXPECT_EQ(probe.Position(), -1);
  EXPECT_FALSE(probe.Seek(0));

  QImage bitmap;
  ASSERT_TRUE(probe.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  ClearLines();
  // After a load but before any Decode there is no picture, so the copy is refused at error level.
  EXPECT_FALSE(probe.CopyToBitmap(bitmap));
  EXPECT_EQ(probe.LastErrMsg(), "picture not ready, please decode first");
  EXPECT_TRUE(Logged(&probe, llError, "picture not ready, please decode first"));

  // For each stream choice, all four decode calls must fail. Stream 1 of the mp4 is not video,
  // stream 7 does not exist, and -1 on a wav finds no video stream. Only the tail of LastErrMsg is
  // compared, so text may come before the reason.
  const struct {
    const char *File;
    int Stream;
    const char *Msg;
  } cases[] = {{"h264_aac_640x360.mp4", 1, "stream #1 is not video stream."},
               {"h264_aac_640x360.mp4", 7, "stream index #7 is invalid."},
               {"audio.wav", -1, "no video stream."}};
  for (const auto &c : cases) {
    ASSERT_TRUE(probe.LoadFile(MediaPath(c.File)));
    // op 0 to 3 calls Decode, DecodeNextKeyFrame, DecodePreviousFrame and DecodePreviousKeyFrame
    // in turn.
    for (int op = 0; op < 4; ++op) {
      bool ok = op == 0   ? probe.Decode(c.Stream)
                : op == 1 ? probe.DecodeNextKeyFrame(c.Stream)
                : op == 2 ? probe.DecodePreviousFrame(c.Stream)
                          : probe.DecodePreviousKeyFrame(c.Stream);
      EXPECT_FALSE(ok);
      EXPECT_EQ(probe.LastErrMsg().substr(probe.LastErrMsg().size() - std::strlen(c.Msg)), c.Msg)
          << op;
      EXPECT_TRUE(Logged(&probe, llError, c.Msg));
    }
  }
}

// Compares the first picture from CopyToBitmap with ffmpeg's own rgb24 conversion using bicubic
// scaling. The second case has the odd size 321x241.
TEST_F(AVProbeTest, CopyToBitmapMatchesTheToolsConversion) {
  const struct {
    const char *Name;
    int Width, Height;
  } cases[] = {{"h264_aac_640x360.mp4", 640, 360}, {"odd_321x241.avi", 321, 241}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const std::string path = MediaPath(c.Name);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(path));
    ASSERT_TRUE(probe.Decode());
    QImage bitmap;
    ASSERT_TRUE(probe.CopyToBitmap(bitmap));
    ASSERT_EQ(bitmap.width(), c.Width);
    ASSERT_EQ(bitmap.height(), c.Height);
    // Format_RGB888 stores three bytes per pixel in R, G, B order, the same layout as the tool's
    // rgb24, so the bytes can be compared one to one.
    EXPECT_EQ(bitmap.format(), QImage::Format_RGB888);
    const std::string rgb =
        CommandOutput("ffmpeg -nostdin -v error -i " + ShellQuote(path) +
                      " -frames:v 1 -sws_flags bicubic -f rawvideo -pix_fmt rgb24 -");
    // The tool must give exactly width*height*3 bytes, e.g. 640*360*3 = 691200.
    ASSERT_EQ(rgb.size(), static_cast<size_t>(c.Width) * c.Height * 3);
    int64_t sum = 0;
    int worst = 0;
    for (int y = 0; y < c.Height; ++y) {
      const uint8_t *row = bitmap.constScanLine(y);
      // A QImage row may be padded to a 4-byte boundary, e.g. 321*3 = 963 bytes is stored in 964,
      // so rows are read through constScanLine. The tool's rows are packed, so its offset is
      // y*width*3 + x.
      for (int x = 0; x < c.Width * 3; ++x) {
        const int d =
            std::abs(row[x] - static_cast<uint8_t>(rgb[static_cast<size_t>(y) * c.Width * 3 + x]));
        sum += d;
        worst = std::max(worst, d);
      }
    }
    // No byte may differ by more than 8, and the mean difference per byte must stay under 1.
    EXPECT_LE(worst, 8);
    EXPECT_LT(static_cast<double>(sum) / rgb.size(), 1.0);
    // The copy stays as it was when the prober converts the next picture.
    const QImage kept = bitmap;
    const QImage snapshot = bitmap.copy();
    ASSERT_TRUE(probe.Decode());
    QImage next;
    ASSERT_TRUE(probe.CopyToBitmap(next));
    // kept shares its pixel data with bitmap. If the prober wrote the next picture into that
    // shared memory, kept would no longer equal the deep copy.
    EXPECT_EQ(kept, snapshot);
  }
}

} // namespace
