// Turned phone clips in the player: the open reports the upright size, and the screen, the
// current picture, its snapshot and the hook's pictures are upright.
#include "player_fixture.h"
#include "snapshot.h"
#include "upright_check.h"

#include <QDir>

#include <mutex>

namespace {

TEST_F(PlayerTest, TurnedClipsAreShownAndHandedOutUpright) {
  const std::string folder = MakeTempFolder();
  const QSize screen = FScreen->size();
  std::mutex hookLock; // protects hooked: the hook runs on the video thread
  QSize hooked;
  const auto hookedSize = [&] {
    std::lock_guard<std::mutex> lock(hookLock);
    return hooked;
  };
  FPlayer->SetHook(true);
  FPlayer->SetOnHook([&](TCustomPlayer *, QImage &ABitmap, int64_t) {
    std::lock_guard<std::mutex> lock(hookLock);
    if (hooked.isEmpty())
      hooked = ABitmap.size();
  });
  for (const TTurnedClip &c : TurnedClips()) {
    SCOPED_TRACE(c.Name);
    const QImage reference = ToolFirstPicture(UprightReference(c.Name));
    ASSERT_EQ(reference.size(), c.Upright);
    FOpens.clear();
    {
      std::lock_guard<std::mutex> lock(hookLock);
      hooked = QSize();
    }
    ASSERT_TRUE(FPlayer->Open(RealWorldPath(c.Name), FScreen.get(), true)) << FPlayer->LastErrMsg();
    ASSERT_EQ(FOpens.size(), 1u);
    EXPECT_EQ(QSize(FOpens[0].Width, FOpens[0].Height), c.Upright);
    ASSERT_TRUE(WaitFor([&] { return !FScreen->Picture().isNull() && !hookedSize().isEmpty(); }));
    EXPECT_EQ(hookedSize(), c.Upright);

    // The screen shows the upright shape, fitted and centred.
    const QRect shown = FScreen->Surface()->PictureRect();
    const QRect expected = DisplayRect(screen, c.Upright.width(), c.Upright.height(), {1, 1}, 0);
    EXPECT_EQ(shown, expected);
    EXPECT_GT(ScoreUpright(FScreen->Picture(), reference).Upright, 0.95);

    int64_t pts = -1;
    const QImage frame = FPlayer->CurrentFrame(pts);
    EXPECT_EQ(pts, 0);
    ASSERT_EQ(frame.size(), c.Upright);
    const TUprightScore score = ScoreUpright(frame, reference);
    EXPECT_GT(score.Upright, 0.95);
    EXPECT_LT(score.BestWrong, 0.75);

    QString error;
    const QString saved = SaveSnapShot(frame, QString::fromStdString(folder),
                                       QStringLiteral("turned"), pfPNG, &error);
    ASSERT_FALSE(saved.isEmpty()) << error.toStdString();
    EXPECT_EQ(ProbePictureSize(saved.toStdString()),
              std::to_string(c.Upright.width()) + "x" + std::to_string(c.Upright.height()));
    FPlayer->Stop(true);
  }
  RemoveFolder(folder);
}

} // namespace
