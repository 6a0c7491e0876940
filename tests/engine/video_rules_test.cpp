// The shape rules of fixed frames: which shape a frame is shown at, and where a picture of
// another shape goes in it.
#include "video_rules.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct TBoxCase {
  const char *Name;
  int Width, Height; // the frame
  double Frame;      // its shape on screen
  double Picture;    // the picture's shape on screen
  TFrameBox Expected;
};

const TBoxCase BoxCases[] = {
    // A portrait phone clip in a PAL DVD frame (16:15 pixels): pillar boxes.
    {"portrait in 4:3 DVD", 720, 576, 4.0 / 3, 9.0 / 16, {304, 576, 208, 0, true}},
    // A 2.39:1 film in a 16:9 DVD frame: letter boxes.
    {"scope in 16:9 DVD", 720, 576, 16.0 / 9, 2.39, {720, 428, 0, 74, true}},
    // A 16:9 picture in a 4:3 VCD frame.
    {"wide in 4:3 VCD", 352, 288, 4.0 / 3, 16.0 / 9, {352, 216, 0, 36, true}},
    // Portrait into H.263's QCIF (12:11 pixels, 4:3 on screen).
    {"portrait in QCIF", 176, 144, 4.0 / 3, 9.0 / 16, {74, 144, 50, 0, true}},
    // The same shape fills the frame, and so does one within 1 %: no bar of a pixel.
    {"same shape", 720, 576, 4.0 / 3, 4.0 / 3, {720, 576, 0, 0, false}},
    {"PAL 704 active width", 720, 576, 4.0 / 3, 1.3375, {720, 576, 0, 0, false}},
    {"just inside 1 % narrower", 720, 576, 16.0 / 9, 16.0 / 9 / 1.009, {720, 576, 0, 0, false}},
    {"just outside 1 %", 720, 576, 16.0 / 9, 16.0 / 9 * 1.02, {720, 564, 0, 6, true}},
    // No shape known: the frame as it is.
    {"unknown picture", 720, 576, 4.0 / 3, 0, {720, 576, 0, 0, false}},
    {"unknown frame", 720, 576, 0, 1.5, {720, 576, 0, 0, false}},
    // A sliver of a picture keeps at least one chroma sample.
    {"extreme panorama", 352, 288, 4.0 / 3, 1000, {352, 2, 0, 142, true}},
};

TEST(FrameBoxTest, PictureKeepsItsShapeBetweenBars) {
  for (const TBoxCase &c : BoxCases) {
    SCOPED_TRACE(c.Name);
    const TFrameBox box = BoxInFrame(c.Width, c.Height, c.Frame, c.Picture);
    EXPECT_EQ(box.Width, c.Expected.Width);
    EXPECT_EQ(box.Height, c.Expected.Height);
    EXPECT_EQ(box.X, c.Expected.X);
    EXPECT_EQ(box.Y, c.Expected.Y);
    EXPECT_EQ(box.Boxed, c.Expected.Boxed);
    // Whole chroma samples, inside the frame, centred to within one sample.
    EXPECT_EQ(box.Width % 2 + box.Height % 2 + box.X % 2 + box.Y % 2, 0);
    EXPECT_LE(box.X + box.Width, c.Width);
    EXPECT_LE(box.Y + box.Height, c.Height);
    EXPECT_LE(std::abs((c.Width - box.Width) - 2 * box.X), 2);
    EXPECT_LE(std::abs((c.Height - box.Height) - 2 * box.Y), 2);
    if (box.Boxed && c.Picture < 100) {
      // The box on screen has the picture's shape, to a line.
      const double shown = c.Frame * box.Width / c.Width * c.Height / box.Height;
      EXPECT_NEAR(shown / c.Picture, 1.0, 2.0 / std::min(box.Width, box.Height));
    }
  }
}

TEST(FrameBoxTest, FrameShapeIsTheNearestTheFrameHas) {
  const std::vector<double> disc = {4.0 / 3, 16.0 / 9};
  const struct {
    double Wanted, Expected;
  } cases[] = {
      {9.0 / 16, 4.0 / 3}, {1.0, 4.0 / 3},       {4.0 / 3, 4.0 / 3},    {1.5, 4.0 / 3},
      {1.6, 16.0 / 9},     {16.0 / 9, 16.0 / 9}, {37.0 / 20, 16.0 / 9}, {47.0 / 20, 16.0 / 9},
      {2.35, 16.0 / 9},    {0, 4.0 / 3},
  };
  for (const auto &c : cases)
    EXPECT_DOUBLE_EQ(NearestFrameAspect(c.Wanted, disc), c.Expected) << c.Wanted;
  EXPECT_DOUBLE_EQ(NearestFrameAspect(16.0 / 9, {4.0 / 3}), 4.0 / 3);
}

} // namespace
