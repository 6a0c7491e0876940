/*
 * Builds the about box: the program icon at the left, and at the right the program's name in a
 * larger bold font, its version and a short description, with one button that accepts the dialog.
 */
#include "about_box.h"

#include "app_icon.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TForm2::TForm2(QWidget *AParent) : QDialog(AParent) {
  setObjectName(QStringLiteral("Form2"));
  setWindowTitle(tr("关于软件"));

  auto *picture = new QLabel(this);
  // The icon is drawn at 64 by 64 pixels and kept at the top of its column.
  picture->setPixmap(AppIcon().pixmap(64, 64));
  picture->setAlignment(Qt::AlignTop);

  auto *name = new QLabel(QStringLiteral("凌川安卓手机格式转换器"), this);
  QFont font = name->font();
  // The name's font is 1.4 times the label's own size, so a 10-point font becomes 14 points.
  font.setPointSizeF(font.pointSizeF() * 1.4);
  font.setBold(true);
  name->setFont(font);
  auto *version = new QLabel(tr("版本 %1").arg(QStringLiteral(LC_VERSION)), this);
  auto *text = new QLabel(tr("把视频和音频文件批量转换成手机、播放器和电脑可以播放的格式。\n"
                             "添加文件，选择输出格式，点击“开始”即可。"),
                          this);
  text->setWordWrap(true);
  // Wide enough for a sentence a line; the box then takes the height its texts need, in either
  // language and with any font.
  text->setMinimumWidth(text->fontMetrics().averageCharWidth() * 50);

  auto *texts = new QVBoxLayout;
  texts->addWidget(name);
  texts->addWidget(version);
  texts->addSpacing(8);
  texts->addWidget(text);
  // The stretch takes any spare height, which keeps the texts at the top when the row is taller
  // than they need.
  texts->addStretch(1);
  auto *top = new QHBoxLayout;
  top->addWidget(picture);
  top->addSpacing(12);
  top->addLayout(texts, 1);

  auto *buttons = new QDialogButtonBox(this);
  buttons->addButton(tr("确定"), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto *layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(buttons);
  // With a fixed size the dialog takes its layout's size hint and cannot be resized, so the
  // description's minimum width and the height it then wraps to set the box's size.
  layout->setSizeConstraint(QLayout::SetFixedSize);
}
