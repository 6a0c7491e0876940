#include "previewer_window.h"

#include "ff_utils.h"
#include "sync_call.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QList>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {

// How far each further window is moved from the previous one.
constexpr int KCascadeStep = 32;

// The preview windows shown so far, newest last; main thread only.
QList<QPointer<TPreviewForm>> &PreviewForms() {
  static QList<QPointer<TPreviewForm>> forms;
  return forms;
}

// The newest preview window still on screen, if any.
TPreviewForm *LastPreviewForm() {
  QList<QPointer<TPreviewForm>> &forms = PreviewForms();
  forms.removeAll(nullptr);
  for (auto it = forms.crbegin(); it != forms.crend(); ++it)
    if ((*it)->isVisible())
      return it->data();
  return nullptr;
}

// The free area of the screen the main window is on: previews open where the user looks.
QRect PreviewScreenArea() {
  QScreen *screen = nullptr;
  for (QWidget *w : QApplication::topLevelWidgets())
    if (qobject_cast<QMainWindow *>(w) != nullptr && w->isVisible()) {
      screen = w->screen();
      break;
    }
  if (screen == nullptr && QApplication::activeWindow() != nullptr)
    screen = QApplication::activeWindow()->screen();
  if (screen == nullptr)
    screen = QGuiApplication::primaryScreen();
  return screen != nullptr ? screen->availableGeometry() : QRect();
}

} // namespace

QRect PreviewWindowRect(QSize APicture, double ASampleAspect, const QRect &AArea,
                        const std::optional<QRect> &ALast, const QMargins &AFrame) {
  const double aspect = std::isfinite(ASampleAspect) && ASampleAspect > 0 ? ASampleAspect : 1.0;
  const double width = std::max(1, APicture.width()) * aspect;
  const double height = std::max(1, APicture.height());
  // Only ever smaller: a small picture keeps its size.
  const double scale = std::min(
      {1.0, std::max(1, AArea.width() / 2) / width, std::max(1, AArea.height() / 2) / height});
  const QSize size(std::max(1, static_cast<int>(std::lround(width * scale))),
                   std::max(1, static_cast<int>(std::lround(height * scale))));
  const QRect inner = AArea.marginsRemoved(AFrame);
  QRect rect(QPoint(), size);
  if (!ALast) {
    rect.moveCenter(AArea.center());
  } else {
    rect.moveTopLeft(ALast->topLeft() + QPoint(KCascadeStep, KCascadeStep));
    if (!inner.contains(rect))
      rect.moveTopLeft(inner.topLeft());
  }
  // Never partly off the area, whatever the frame or the previous window's place.
  rect.moveLeft(std::max(inner.left(), std::min(rect.left(), inner.right() - size.width() + 1)));
  rect.moveTop(std::max(inner.top(), std::min(rect.top(), inner.bottom() - size.height() + 1)));
  return rect;
}

TPreviewForm::TPreviewForm(std::function<void()> AOnClose)
    : QWidget(nullptr, Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                           Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      FOnClose(std::move(AOnClose)) {
  setObjectName(QStringLiteral("PreviewForm"));
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPreviewForm::SetPicture(const QImage &APicture) {
  // A copy of its own: the task goes on writing into its bitmap once the paint returns.
  FPicture = APicture.copy();
  update();
}

void TPreviewForm::paintEvent(QPaintEvent *) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  // The window may be smaller than the picture, and the pixels may not be square.
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), FPicture);
}

void TPreviewForm::closeEvent(QCloseEvent *AEvent) {
  if (FOnClose)
    FOnClose();
  AEvent->accept();
}

void TPreviewForm::mousePressEvent(QMouseEvent *AEvent) {
  if (AEvent->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(AEvent);
    return;
  }
  AEvent->accept();
  // The window system moves the window as if its caption were held, where it can.
  if (windowHandle() != nullptr && windowHandle()->startSystemMove())
    return;
  FDragging = true;
  FDragOffset = AEvent->globalPosition().toPoint() - frameGeometry().topLeft();
}

void TPreviewForm::mouseMoveEvent(QMouseEvent *AEvent) {
  if (!FDragging || !(AEvent->buttons() & Qt::LeftButton)) {
    QWidget::mouseMoveEvent(AEvent);
    return;
  }
  AEvent->accept();
  move(AEvent->globalPosition().toPoint() - FDragOffset);
}

void TPreviewForm::mouseReleaseEvent(QMouseEvent *AEvent) {
  if (AEvent->button() == Qt::LeftButton)
    FDragging = false;
  QWidget::mouseReleaseEvent(AEvent);
}

TPreviewer::TPreviewer() : FShowFrame([this] { ShowFrame(); }) {}

TPreviewer::~TPreviewer() {
  SyncCall([this] { ClosePreviewForm(); });
}

bool TPreviewer::PaintFrame(const QImage &ABitmap, int AFrameNumber, int64_t APTS,
                            double ASampleAspect) {
  if (FClosed)
    return false;
  FBitmap = &ABitmap;
  FSampleAspect = ASampleAspect;
  FFrameNumber = AFrameNumber;
  FPTS = APTS;
  SyncCall(FShowFrame);
  FBitmap = nullptr;
  return !FClosed;
}

void TPreviewer::ShowFrame() {
  if (FClosed || FBitmap == nullptr)
    return;
  if (FForm == nullptr) {
    FForm = new TPreviewForm([this] { FClosed = true; });
    // The picture fills the window; later pictures keep the first one's window size.
    std::optional<QRect> last;
    QMargins frame;
    if (TPreviewForm *previous = LastPreviewForm()) {
      last = previous->geometry();
      const QRect outer = previous->frameGeometry();
      frame = QMargins(last->left() - outer.left(), last->top() - outer.top(),
                       outer.right() - last->right(), outer.bottom() - last->bottom());
    }
    const QRect place =
        PreviewWindowRect(FBitmap->size(), FSampleAspect, PreviewScreenArea(), last, frame);
    FForm->setFixedSize(place.size());
    FForm->setGeometry(place);
    PreviewForms().append(FForm);
    FForm->show();
  }
  FForm->setWindowTitle(QString::fromStdString(DurationText(FPTS)));
  FForm->SetPicture(*FBitmap);
}

void TPreviewer::ClosePreviewForm() {
  delete FForm;
  FForm = nullptr;
}

TPreviewerFactory PreviewWindowFactory() {
  return [] { return std::make_unique<TPreviewer>(); };
}
