#include "db/OrbIn2Form.h"

#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace {

QFont designFont() {
  QFont font(QStringLiteral("Tahoma"));
  font.setPixelSize(13);
  return font;
}

}  // namespace

TOrbIn2Form::TOrbIn2Form(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint) {
  setWindowTitle(QStringLiteral("Dialog"));
  setFixedSize(329, 148);  // fixed dialog border: the client area cannot be resized
  setFont(designFont());
  QPalette colours = palette();
  colours.setColor(QPalette::WindowText, Qt::black);
  colours.setColor(QPalette::Window, colours.color(QPalette::Button));  // button face
  setPalette(colours);
  setAutoFillBackground(true);

  Bevel1 = new QFrame(this);
  Bevel1->setObjectName(QStringLiteral("Bevel1"));
  Bevel1->setFrameStyle(QFrame::Box | QFrame::Sunken);
  Bevel1->setGeometry(8, 8, 313, 89);

  Label1 = new QLabel(QStringLiteral("Inserisci data e numero:"), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setTextFormat(Qt::PlainText);
  Label1->setGeometry(13, 32, 140, 16);

  Edit1 = new QLineEdit(QStringLiteral("Edit1"), this);
  Edit1->setObjectName(QStringLiteral("Edit1"));
  Edit1->setGeometry(24, 56, 129, 24);

  Edit2 = new QLineEdit(this);
  Edit2->setObjectName(QStringLiteral("Edit2"));
  Edit2->setGeometry(168, 56, 127, 24);

  // Buttons of the OK and Cancel kinds: their own caption and glyph; OK is the default
  // button (Enter), Cancel answers Esc.
  OKBtn =
      new QPushButton(style()->standardIcon(QStyle::SP_DialogOkButton), QStringLiteral("OK"), this);
  OKBtn->setObjectName(QStringLiteral("OKBtn"));
  OKBtn->setGeometry(93, 108, 77, 27);
  OKBtn->setDefault(true);
  CancelBtn = new QPushButton(style()->standardIcon(QStyle::SP_DialogCancelButton),
                              QStringLiteral("Cancel"), this);
  CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
  CancelBtn->setGeometry(177, 108, 77, 27);
  connect(OKBtn, &QPushButton::clicked, this, &TOrbIn2Form::OKBtnClick);
  connect(CancelBtn, &QPushButton::clicked, this, &TOrbIn2Form::CancelBtnClick);

  // Tab order: Edit2, OK, Cancel, Edit1, and round again.
  setTabOrder(Edit2, OKBtn);
  setTabOrder(OKBtn, CancelBtn);
  setTabOrder(CancelBtn, Edit1);
  setTabOrder(Edit1, Edit2);
  OKBtn->setFocus();  // the active control as designed, until the window is activated
}

void TOrbIn2Form::OKBtnClick() {
  Esito = kEsitoOK;
  accept();
}

void TOrbIn2Form::CancelBtnClick() {
  Esito = kEsitoAnnulla;
  reject();
}

void TOrbIn2Form::FormActivate() {
  Edit1->setFocus(Qt::ActiveWindowFocusReason);
}

bool TOrbIn2Form::event(QEvent* event) {
  const bool handled = QDialog::event(event);
  if (event->type() == QEvent::WindowActivate) FormActivate();
  return handled;
}

void TOrbIn2Form::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Centred on the screen, whoever the owner is.
  if (QScreen* screen = this->screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->geometry().center());
    move(frame.topLeft());
  }
}

void TOrbIn2Form::keyPressEvent(QKeyEvent* event) {
  // Esc presses the Cancel button (so Esito becomes 2), as a Cancel-kind button does.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    CancelBtn->click();
    return;
  }
  QDialog::keyPressEvent(event);
}
