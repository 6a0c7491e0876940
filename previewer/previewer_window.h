// The live preview window of one task: a small tool window, always on top, that shows the
// task's encoded pictures while it converts and can be dragged by any point of its picture.
// Several tasks' windows are laid over each other in steps, each within half the screen.
#pragma once

#include "previewer.h"

#include <QImage>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QWidget>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// Where a preview window goes on AArea (the free part of a screen): the picture's display size
// (APicture with each pixel ASampleAspect times as wide as high), made smaller where needed to
// take at most half of AArea in each direction, its shape kept. Without ALast it is centred;
// otherwise it is offset from ALast, the previous window's rectangle, and goes back to AArea's
// top-left corner when it would leave AArea. AFrame is what the window system draws around it.
// Returns the window's inner rectangle.
QRect PreviewWindowRect(QSize APicture, double ASampleAspect, const QRect &AArea,
                        const std::optional<QRect> &ALast, const QMargins &AFrame = QMargins());

// The window itself; lives on the main thread.
class TPreviewForm : public QWidget {
  Q_OBJECT
public:
  // AOnClose runs when the user closes the window.
  explicit TPreviewForm(std::function<void()> AOnClose);
  void SetPicture(const QImage &APicture);
  const QImage &Picture() const { return FPicture; }

protected:
  void paintEvent(QPaintEvent *AEvent) override;
  void closeEvent(QCloseEvent *AEvent) override;
  void mousePressEvent(QMouseEvent *AEvent) override;
  void mouseMoveEvent(QMouseEvent *AEvent) override;
  void mouseReleaseEvent(QMouseEvent *AEvent) override;

private:
  std::function<void()> FOnClose;
  QImage FPicture;
  bool FDragging = false;
  QPoint FDragOffset; // from the window's top-left corner to the pressed point
};

class TPreviewer : public TPreviewerBase {
public:
  TPreviewer();
  // Removes the window on the main thread.
  ~TPreviewer() override;
  TPreviewer(const TPreviewer &) = delete;
  TPreviewer &operator=(const TPreviewer &) = delete;

  // Shows ABitmap on the main thread and returns after it was shown; false once the user has
  // closed the window. The first picture makes the window, of its display size within half the
  // screen.
  bool PaintFrame(const QImage &ABitmap, int AFrameNumber, int64_t APTS,
                  double ASampleAspect) override;
  bool Closed() const { return FClosed.load(); }
  // The window, or null before the first picture; main thread only.
  TPreviewForm *Form() const { return FForm; }

private:
  void ShowFrame();
  void ClosePreviewForm();

  TPreviewForm *FForm = nullptr; // main thread only
  std::atomic<bool> FClosed{false};
  // The picture being painted: set by the worker, read by ShowFrame while the worker waits.
  const QImage *FBitmap = nullptr;
  double FSampleAspect = 1.0;
  int FFrameNumber = 0;
  int64_t FPTS = 0;
  std::function<void()> FShowFrame; // made once, so a picture allocates no call
};

// Makes a TPreviewer for each task that shows previews.
TPreviewerFactory PreviewWindowFactory();
