// The live preview window: made on the first picture with that picture's display size within half
// the screen, laid in steps over the previous one, captioned with the picture's time, painted from
// a worker while the main thread serves, closed for good by the user, dragged by its picture,
// removed on the main thread.
#include "previewer_window.h"
#include "sync_call.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <memory>
#include <optional>
#include <thread>

namespace {

using namespace std::chrono_literals;

QImage Picture(int AWidth, int AHeight, QColor AColor) {
  QImage image(AWidth, AHeight, QImage::Format_RGB888);
  image.fill(AColor);
  return image;
}

// PaintFrame on a worker, as the task's video path calls it, while the main thread serves.
bool PaintFromWorker(TPreviewerBase &APreviewer, const QImage &APicture, int AFrame, int64_t APTS,
                     double ASampleAspect = 1.0) {
  bool shown = false;
  bool done = false;
  std::thread worker([&] {
    shown = APreviewer.PaintFrame(APicture, AFrame, APTS, ASampleAspect);
    SyncCall([&] { done = true; });
  });
  EXPECT_TRUE(WaitServing([&] { return done; }, 10s));
  worker.join();
  return shown;
}

// A mouse event at AGlobal, in the widget's coordinates of the moment (the window may move).
void SendMouse(QWidget *AWidget, QEvent::Type AType, QPoint AGlobal, Qt::MouseButtons AButtons) {
  const QPointF local = AWidget->mapFromGlobal(QPointF(AGlobal));
  QMouseEvent event(AType, local, QPointF(AGlobal),
                    AType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, AButtons,
                    Qt::NoModifier);
  QApplication::sendEvent(AWidget, &event);
}

TEST(PreviewerWindow, FirstPictureMakesAWindowOfItsSizeCaptionedWithItsTime) {
  TPreviewer previewer;
  EXPECT_EQ(previewer.Form(), nullptr); // nothing before the first picture
  ASSERT_TRUE(PaintFromWorker(previewer, Picture(160, 90, Qt::red), 0, 0));
  TPreviewForm *form = previewer.Form();
  ASSERT_NE(form, nullptr);
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(form->size(), QSize(160, 90));
  EXPECT_EQ(form->windowTitle(), "00:00:00.000");
  EXPECT_TRUE(form->windowFlags() & Qt::Tool);
  EXPECT_TRUE(form->windowFlags() & Qt::WindowStaysOnTopHint);
  EXPECT_FALSE(form->windowFlags() & Qt::WindowMinMaxButtonsHint);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_LE((form->geometry().center() - area.center()).manhattanLength(), 2);
  EXPECT_EQ(form->Picture().pixelColor(5, 5), QColor(Qt::red));

  // Later pictures keep the window's size; the caption follows their time.
  ASSERT_TRUE(PaintFromWorker(previewer, Picture(320, 240, Qt::blue), 7, 65'120'000));
  EXPECT_EQ(previewer.Form(), form);
  EXPECT_EQ(form->size(), QSize(160, 90));
  EXPECT_EQ(form->windowTitle(), "00:01:05.120");
  EXPECT_EQ(form->Picture().pixelColor(5, 5), QColor(Qt::blue));
}

TEST(PreviewerWindow, WindowsTakeAtMostHalfTheScreenKeepTheirShapeAndStayOnIt) {
  const QRect small(0, 0, 1366, 728); // 1366x768 less a task bar
  const QMargins frame(4, 28, 4, 4);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char *Name;
    QSize Picture;
    double SampleAspect;
    QRect Area;
    std::optional<QRect> Last;
    QMargins Frame;
    QRect Expected;
  } cases[] = {
      // A small picture keeps its size and is centred.
      {"small", {160, 90}, 1.0, small, {}, {}, {603, 319, 160, 90}},
      // Full HD is held to half the height, its shape kept.
      {"landscape", {1920, 1080}, 1.0, small, {}, {}, {359, 182, 647, 364}},
      {"portrait", {1080, 1920}, 1.0, small, {}, {}, {580, 182, 205, 364}},
      {"tiny", {2, 2}, 1.0, small, {}, {}, {682, 363, 2, 2}},
      // A very wide strip: held to half the width, still at least one pixel high.
      {"strip", {4000, 10}, 1.0, small, {}, {}, {341, 363, 683, 2}},
      // 720x576 with 16:15 pixels is shown 768 wide before it is made smaller.
      {"anamorphic", {720, 576}, 16.0 / 15, small, {}, {}, {440, 182, 485, 364}},
      {"narrow pixels", {160, 90}, 0.75, small, {}, {}, {623, 319, 120, 90}},
      // An unknown pixel shape counts as square.
      {"no aspect", {640, 360}, nan, small, {}, {}, {363, 184, 640, 360}},
      {"zero aspect", {640, 360}, 0.0, small, {}, {}, {363, 184, 640, 360}},
      // A second screen right of the first.
      {"second screen", {640, 360}, 1.0, {1366, 0, 1920, 1040}, {}, {}, {2006, 340, 640, 360}},
      // Each further window one step right and down from the last.
      {"cascade", {320, 180}, 1.0, small, QRect(100, 100, 320, 180), frame, {132, 132, 320, 180}},
      // One that would leave the screen starts again at its top-left corner, frame and all.
      {"wrap", {640, 360}, 1.0, small, QRect(700, 360, 640, 360), frame, {4, 28, 640, 360}},
      // The last window was dragged to another screen.
      {"last elsewhere",
       {640, 360},
       1.0,
       small,
       QRect(1500, 100, 640, 360),
       frame,
       {4, 28, 640, 360}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.Name);
    const QRect rect = PreviewWindowRect(c.Picture, c.SampleAspect, c.Area, c.Last, c.Frame);
    EXPECT_EQ(rect, c.Expected);
    EXPECT_TRUE(c.Area.marginsRemoved(c.Frame).contains(rect));
    EXPECT_LE(rect.width(), c.Area.width() / 2);
    EXPECT_LE(rect.height(), c.Area.height() / 2);
  }
}

TEST(PreviewerWindow, WindowsFromTheFactoryFitTheScreenAndStepOverEachOther) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const TPreviewerFactory factory = PreviewWindowFactory();
  std::unique_ptr<TPreviewerBase> previewers[] = {factory(), factory(), factory()};
  // A picture twice the screen's size, a portrait one with wide pixels, a small one.
  const QImage big = Picture(area.width() * 2, area.height() * 2, Qt::red);
  ASSERT_TRUE(PaintFromWorker(*previewers[0], big, 0, 0));
  ASSERT_TRUE(
      PaintFromWorker(*previewers[1], Picture(90, area.height() * 3, Qt::green), 0, 0, 2.0));
  ASSERT_TRUE(PaintFromWorker(*previewers[2], Picture(64, 48, Qt::blue), 0, 0));
  QRect last;
  for (const auto &p : previewers) {
    const TPreviewForm *form = dynamic_cast<TPreviewer &>(*p).Form();
    ASSERT_NE(form, nullptr);
    SCOPED_TRACE(form->Picture().size().width());
    EXPECT_TRUE(form->isVisible());
    EXPECT_TRUE(area.contains(form->frameGeometry()));
    EXPECT_LE(form->width(), area.width() / 2);
    EXPECT_LE(form->height(), area.height() / 2);
    // Never right over the previous one.
    EXPECT_NE(form->geometry().topLeft(), last.topLeft());
    last = form->geometry();
  }
  TPreviewForm *first = dynamic_cast<TPreviewer &>(*previewers[0]).Form();
  const TPreviewForm *second = dynamic_cast<TPreviewer &>(*previewers[1]).Form();
  // The big picture keeps its shape and fills its smaller window.
  EXPECT_NEAR(double(first->width()) / first->height(), double(area.width()) / area.height(), 0.02);
  const QImage shown = first->grab().toImage();
  EXPECT_EQ(shown.pixelColor(shown.width() - 2, shown.height() - 2), QColor(Qt::red));
  // Pixels twice as wide as high: 90 of them are shown 180 wide at full height.
  EXPECT_NEAR(double(second->width()) / second->height(), 180.0 / (area.height() * 3), 0.01);
}

TEST(PreviewerWindow, AClosedWindowRefusesEveryLaterPicture) {
  TPreviewer previewer;
  ASSERT_TRUE(PaintFromWorker(previewer, Picture(64, 48, Qt::green), 0, 0));
  QPointer<TPreviewForm> form = previewer.Form();
  ASSERT_TRUE(form->close());
  EXPECT_TRUE(previewer.Closed());
  EXPECT_FALSE(PaintFromWorker(previewer, Picture(64, 48, Qt::green), 1, 40'000));
  EXPECT_FALSE(form->isVisible()); // not shown again
  EXPECT_EQ(form->windowTitle(), "00:00:00.000");
}

TEST(PreviewerWindow, DraggingThePictureMovesTheWindow) {
  TPreviewer previewer;
  ASSERT_TRUE(PaintFromWorker(previewer, Picture(200, 100, Qt::gray), 0, 0));
  TPreviewForm *form = previewer.Form();
  const QPoint start = form->pos();
  const QPoint grip = form->mapToGlobal(QPoint(50, 40));
  SendMouse(form, QEvent::MouseButtonPress, grip, Qt::LeftButton);
  SendMouse(form, QEvent::MouseMove, grip + QPoint(30, -20), Qt::LeftButton);
  SendMouse(form, QEvent::MouseMove, grip + QPoint(40, 20), Qt::LeftButton);
  EXPECT_EQ(form->pos() - start, QPoint(40, 20));
  SendMouse(form, QEvent::MouseButtonRelease, grip + QPoint(40, 20), Qt::NoButton);
  const QPoint dropped = form->pos();
  SendMouse(form, QEvent::MouseMove, grip, Qt::NoButton); // no button held: no drag
  EXPECT_EQ(form->pos(), dropped);
}

TEST(PreviewerWindow, EachTaskHasItsOwnWindowRemovedOnTheMainThread) {
  auto first = std::make_unique<TPreviewer>();
  auto second = std::make_unique<TPreviewer>();
  ASSERT_TRUE(PaintFromWorker(*first, Picture(64, 48, Qt::red), 0, 0));
  ASSERT_TRUE(PaintFromWorker(*second, Picture(80, 60, Qt::blue), 0, 0));
  QPointer<TPreviewForm> a = first->Form();
  QPointer<TPreviewForm> b = second->Form();
  ASSERT_TRUE(a && b);
  EXPECT_NE(a.data(), b.data());
  // Freed on a worker, as the video path frees it: the window goes on the main thread.
  bool done = false;
  std::thread worker([&] {
    first.reset();
    SyncCall([&] { done = true; });
  });
  EXPECT_TRUE(WaitServing([&] { return done; }, 10s));
  worker.join();
  EXPECT_TRUE(a.isNull());
  EXPECT_FALSE(b.isNull());
  second.reset();
  EXPECT_TRUE(b.isNull());
}

} // namespace
