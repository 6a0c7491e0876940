// Turned phone clips: the stream record and the information text name the turn, and frame access
// gives the picture upright.
#include "av_probe.h"
#include "probe_test_util.h"
#include "upright_check.h"

#include <QImage>

namespace {

using DisplayTurnProbeTest = ProbeTest;

// The information text's line of the first video stream.
std::string VideoLine(TCustomAVProbe &AProbe) {
  // Scans the CRLF-separated lines for one that starts with "Stream #N", where N is the first
  // video stream's index. A last line with no CRLF after it is never checked, and finding no match
  // gives an empty string.
  const std::string text = AProbe.FileInfoText();
  const std::string prefix = "Stream #" + std::to_string(AProbe.FirstVideoStreamIndex());
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2)
    if (text.compare(at, prefix.size(), prefix) == 0)
      return text.substr(at, end - at);
  return "";
}

// For each turned clip, the stream record carries the turn's degrees and mirror flag. A clip
// listed with 0 degrees is marked Unsupported. The turn's text follows the tbn field in the video
// line.
TEST_F(DisplayTurnProbeTest, StreamRecordAndInformationTextNameTheTurn) {
  for (const TTurnedClip &c : TurnedClips()) {
    SCOPED_TRACE(c.Name);
    TCustomAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(RealWorldPath(c.Name))) << probe.LastErrMsg();
    const TVideoStreamInfo info = probe.FirstVideoStreamInfo();
    EXPECT_EQ(info.DisplayTurn.Degrees, c.Degrees);
    EXPECT_EQ(info.DisplayTurn.Mirror, c.Mirror);
    EXPECT_EQ(info.DisplayTurn.Unsupported, c.Degrees == 0);
    // The record keeps the stored picture's size.
    EXPECT_EQ(info.Width, 640);
    EXPECT_EQ(info.Height, 360);
    const std::string line = VideoLine(probe);
    EXPECT_NE(line.find(std::string(" tbn, ") + c.Text + ", StartTime: "), std::string::npos)
        << line;
    // Only the video stream is turned.
    const std::string text = probe.FileInfoText();
    // The first "rotated" in the whole text must be where the clip's turn text starts, and no
    // later "rotated" may follow, so only one stream is described as turned.
    EXPECT_EQ(text.find("rotated"), text.find(c.Text)) << text;
    EXPECT_EQ(text.find("rotated", text.find(c.Text) + 1), std::string::npos) << text;
  }

  // A clip without a turn reports none, is not marked Unsupported, and never mentions "rotated".
  TCustomAVProbe plain;
  ASSERT_TRUE(plain.LoadFile(MediaPath("h264_aac_640x360.mp4")));
  EXPECT_TRUE(plain.FirstVideoStreamInfo().DisplayTurn.None());
  EXPECT_FALSE(plain.FirstVideoStreamInfo().DisplayTurn.Unsupported);
  EXPECT_EQ(plain.FileInfoText().find("rotated"), std::string::npos);
}

// The decoded record and the bitmap take the upright size c.Upright, while the stream record
// checked above keeps the stored 640x360.
TEST_F(DisplayTurnProbeTest, FrameAccessGivesTheUprightPicture) {
  for (const TTurnedClip &c : TurnedClips()) {
    SCOPED_TRACE(c.Name);
    const QImage reference = ToolFirstPicture(UprightReference(c.Name));
    ASSERT_EQ(reference.size(), c.Upright);
    TAVProbe probe;
    ASSERT_TRUE(probe.LoadFile(RealWorldPath(c.Name))) << probe.LastErrMsg();
    ASSERT_TRUE(probe.Decode()) << probe.LastErrMsg();
    EXPECT_EQ(QSize(probe.FrameInfo().Width, probe.FrameInfo().Height), c.Upright);
    EXPECT_EQ(probe.FrameInfo().PTS, 0);
    QImage bitmap;
    ASSERT_TRUE(probe.CopyToBitmap(bitmap)) << probe.LastErrMsg();
    ASSERT_EQ(bitmap.size(), c.Upright);
    const TUprightScore score = ScoreUpright(bitmap, reference);
    // The bitmap must score above 0.95 against the upright reference, and BestWrong must stay
    // under 0.75.
    EXPECT_GT(score.Upright, 0.95);
    EXPECT_LT(score.BestWrong, 0.75);

    // Stepping keeps the picture upright.
    ASSERT_TRUE(probe.Decode());
    // A step forward and back returns to PTS 0, and the picture must still come out upright at the
    // upright size.
    ASSERT_TRUE(probe.DecodePreviousFrame()) << probe.LastErrMsg();
    EXPECT_EQ(probe.FrameInfo().PTS, 0);
    ASSERT_TRUE(probe.CopyToBitmap(bitmap));
    EXPECT_EQ(bitmap.size(), c.Upright);
    EXPECT_GT(ScoreUpright(bitmap, reference).Upright, 0.9);
  }
}

} // namespace
