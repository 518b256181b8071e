#pragma once
// A general two-field input dialog. Its texts are set by whoever asks (the server-location
// question sets them at run time); Esito tells how it was closed.
#include <QDialog>

class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;

class TOrbIn2Form : public QDialog {
  Q_OBJECT
 public:
  static constexpr quint16 kEsitoChiuso = 0;  // closed without a button
  static constexpr quint16 kEsitoOK = 1;
  static constexpr quint16 kEsitoAnnulla = 2;  // Cancel button or Esc

  explicit TOrbIn2Form(QWidget* owner = nullptr);

  // How the dialog was closed: 0 until a button is pressed, 1 for OK, 2 for Cancel.
  quint16 Esito = kEsitoChiuso;

  QFrame* Bevel1;
  QLabel* Label1;
  QLineEdit* Edit1;
  QLineEdit* Edit2;
  QPushButton* OKBtn;
  QPushButton* CancelBtn;

  void OKBtnClick();
  void CancelBtnClick();
  // The window has been activated: the input focus goes to Edit1.
  void FormActivate();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
};
