#include "change_combo_box.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

TChangeComboBox::TChangeComboBox(QWidget *AParent) : QComboBox(AParent) {
  // activated is sent for every pick by mouse, keyboard or wheel, also of the same item.
  connect(this, &QComboBox::activated, this, [this](int) { emit Change(); });
}

void TChangeComboBox::SetItemIndex(int AIndex) {
  // An index beyond the items selects nothing new and raises nothing: the handlers then never
  // see a selection that no item backs.
  if (AIndex < -1 || AIndex >= count())
    return;
  setCurrentIndex(AIndex);
  emit Change();
}

QString TChangeComboBox::ShownText() const {
  QStyleOptionComboBox option;
  initStyleOption(&option);
  const QRect field =
      style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
  const int icon = option.currentIcon.isNull() ? 0 : option.iconSize.width() + 4;
  return fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width() - icon);
}

void TChangeComboBox::paintEvent(QPaintEvent *) {
  QStylePainter painter(this);
  painter.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox option;
  initStyleOption(&option);
  painter.drawComplexControl(QStyle::CC_ComboBox, option);
  if (currentIndex() >= 0)
    option.currentText = ShownText();
  painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}
