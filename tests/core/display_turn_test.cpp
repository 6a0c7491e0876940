// Reading the turn a player applies from the display matrices and tags that files carry.
#include "display_turn.h"
#include "ff_compat.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/display.h>
}

namespace {

// Angle and Mirror build the matrix; Degrees and ExpectMirror are what must be read back from it,
// and Filters is the expected text from FilterText.
struct TTurnCase {
  double Angle; // clockwise, as set by a phone
  bool Mirror;
  int Degrees;
  bool ExpectMirror;
  const char *Filters;
};

// Joins each filter as "name=args", or "name" alone when args is empty, separated by commas; for
// example the pair transpose and dir=clock gives "transpose=dir=clock", and a turn with no filters
// gives "".
std::string FilterText(const TDisplayTurn &ATurn) {
  std::string text;
  for (const auto &[name, args] : DisplayTurnFilters(ATurn))
    text += (text.empty() ? "" : ",") + name + (args.empty() ? "" : "=" + args);
  return text;
}

TEST(DisplayTurnTest, EveryQuarterTurnWithAndWithoutMirrorIsReadBack) {
  const TTurnCase cases[] = {
      {0, false, 0, false, ""},
      {90, false, 90, false, "transpose=dir=clock"},
      {180, false, 180, false, "hflip,vflip"},
      {270, false, 270, false, "transpose=dir=cclock"},
      {-90, false, 270, false, "transpose=dir=cclock"},
      {0, true, 0, true, "hflip"},
      {90, true, 90, true, "transpose=dir=cclock_flip"},
      {180, true, 180, true, "vflip"},
      {270, true, 270, true, "transpose=dir=clock_flip"},
      // Rounding errors of files written by other programs.
      {90.4, false, 90, false, "transpose=dir=clock"},
  };
  for (const TTurnCase &c : cases) {
    int32_t matrix[9];
    // av_display_rotation_set writes all nine entries, so the array needs no initialisation.
    av_display_rotation_set(matrix, c.Angle);
    if (c.Mirror)
      av_display_matrix_flip(matrix, 1, 0);
    const TDisplayTurn turn = DisplayTurnOfMatrix(matrix);
    // Labels any failure with the case's angle and mirror.
    SCOPED_TRACE(testing::Message() << c.Angle << (c.Mirror ? " mirrored" : ""));
    EXPECT_FALSE(turn.Unsupported);
    EXPECT_EQ(turn.Degrees, c.Degrees);
    EXPECT_EQ(turn.Mirror, c.ExpectMirror);
    // Only quarter and three-quarter turns are expected to swap width and height.
    EXPECT_EQ(turn.SwapsSides(), c.Degrees == 90 || c.Degrees == 270);
    EXPECT_EQ(FilterText(turn), c.Filters);
  }
}

TEST(DisplayTurnTest, TurnsThatAreNoQuarterTurnAndBrokenMatricesAreLeftAlone) {
  int32_t matrix[9];
  // 30 is not a multiple of 90, so the turn is kept as an angle but marked Unsupported.
  av_display_rotation_set(matrix, 30);
  TDisplayTurn turn = DisplayTurnOfMatrix(matrix);
  EXPECT_TRUE(turn.Unsupported);
  EXPECT_NEAR(turn.Angle, 30, 0.01);
  EXPECT_TRUE(turn.None());
  EXPECT_EQ(FilterText(turn), "");
  EXPECT_NE(DisplayTurnText(turn).find("not a quarter turn"), std::string::npos);

  // An all-zero matrix counts as no turn, not as an unsupported one.
  const int32_t zero[9] = {};
  turn = DisplayTurnOfMatrix(zero);
  EXPECT_TRUE(turn.None());
  EXPECT_FALSE(turn.Unsupported);
}

TEST(DisplayTurnTest, StreamsWithoutMatrixUseTheirRotateTag) {
  AVFormatContext *context = avformat_alloc_context();
  ASSERT_NE(context, nullptr);
  AVStream *st = avformat_new_stream(context, nullptr);
  ASSERT_NE(st, nullptr);
  EXPECT_TRUE(DisplayTurnOf(st).None());
  // A negative tag is brought into range, as the -90 matrix case is.
  av_dict_set(&st->metadata, "rotate", "-90", 0);
  EXPECT_EQ(DisplayTurnOf(st).Degrees, 270);
  // A tag that is not a number gives no turn.
  av_dict_set(&st->metadata, "rotate", "junk", 0);
  EXPECT_TRUE(DisplayTurnOf(st).None());
  // The matrix wins over the tag.
  auto *matrix = reinterpret_cast<int32_t *>(
      NewStreamSideData(st, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  ASSERT_NE(matrix, nullptr);
  av_display_rotation_set(matrix, 180);
  av_dict_set(&st->metadata, "rotate", "90", 0);
  // The matrix's 180 wins over the tag's 90.
  EXPECT_EQ(DisplayTurnOf(st).Degrees, 180);
  EXPECT_EQ(DisplayTurnText(DisplayTurnOf(st)), "rotated 180° clockwise");
  avformat_free_context(context);
}

} // namespace
