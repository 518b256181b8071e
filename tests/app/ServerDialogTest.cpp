// The server-location dialog in a real modal loop (Qt's offscreen platform), driven by key
// presses and clicks as a user would, and what its answers leave in dati.ini.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>

#include "db/OrbIn2Form.h"
#include "db/ServerLocation.h"
#include "tests/support/RecordingInteraction.h"
#include "tests/support/TestApplication.h"
#include "tests/support/TestDatabase.h"

namespace {

// Shows dialogs for real (exec) and plays the user's part once the window is active.
class DrivenInteraction : public RecordingInteraction {
 public:
  // Called with no check for an empty function, so a test sets it before any call that may show a
  // dialog; it runs inside the dialog's own event loop.
  std::function<void(TOrbIn2Form&)> user;

  bool CanShowDialogs() const override { return true; }
  void ExecDialog(QDialog& dialog) override {
    ++dialogsShown;
    // Queued before exec() below, the callback can only fire once the modal loop is running. With
    // the dialog as context object it is dropped if the dialog is destroyed first.
    QTimer::singleShot(0, &dialog, [this, &dialog] {
      if (QTest::qWaitForWindowActive(&dialog))
        user(dynamic_cast<TOrbIn2Form&>(dialog));
      else
        ADD_FAILURE() << "the dialog was never activated";
      if (dialog.isVisible()) dialog.done(QDialog::Rejected);  // never leave the test hanging
    });
    // Blocks until the queued callback, or a button or key it drives, closes the dialog, so the
    // caller reads the answers after the user's part has been played.
    dialog.exec();
  }
};

// Null while no widget of the application has the focus, so type() and press() need an active
// window first.
QWidget* focused() {
  return QApplication::focusWidget();
}

void type(const QString& text) {
  QTest::keyClicks(focused(), text);
}

void press(Qt::Key key) {
  QTest::keyClick(focused(), key);
}

class ServerDialog : public testing::Test {
 protected:
  void SetUp() override {
    testApplication();
    auto driven = std::make_unique<DrivenInteraction>();
    // Ownership passes to the global interaction on the next line; this plain pointer stays usable
    // until TearDown swaps the previous one back.
    interaction = driven.get();
    previous = exchangeUserInteraction(std::move(driven));
  }
  void TearDown() override { exchangeUserInteraction(std::move(previous)); }

  // Opening truncates, and the bytes go out untranslated, so the text carries its own CR LF. A
  // failed ASSERT here leaves only this helper, not the calling test.
  void writeDatiIni(const QByteArray& text) {
    QFile file(folder + "dati.ini");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
  }
  QByteArray datiIni() const {
    QFile file(folder + "dati.ini");
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<none>");
  }

  TempDir dir;
  // Built from dir, so it must be declared after it; the slash is needed because file names are
  // appended directly.
  QString folder = dir.path() + "/";
  DrivenInteraction* interaction = nullptr;
  std::unique_ptr<UserInteraction> previous;
};

TEST_F(ServerDialog, FocusStartsInTheEmptyFirstFieldAndTabGoesRound) {
  // Filled inside the callback and measured after it: the start plus four Tabs make 5 entries, and
  // a callback that never ran would leave 0.
  std::vector<QWidget*> order;
  QString firstText = "<unset>";
  interaction->user = [&](TOrbIn2Form& form) {
    order.push_back(focused());
    firstText = form.Edit1->text();
    for (int i = 0; i < 4; ++i) {
      press(Qt::Key_Tab);
      order.push_back(focused());
    }
    EXPECT_EQ(order, (std::vector<QWidget*>{form.Edit1, form.Edit2, form.OKBtn, form.CancelBtn,
                                            form.Edit1}));
    press(Qt::Key_Escape);
  };
  ChiediPosizioneServer(folder, nullptr);
  EXPECT_EQ(firstText, "");
  EXPECT_EQ(order.size(), 5u);
}

TEST_F(ServerDialog, OkWithBothFieldsWritesBothKeys) {
  interaction->user = [](TOrbIn2Form& form) {
    type("SRV");
    press(Qt::Key_Tab);
    type("E");
    QTest::mouseClick(form.OKBtn, Qt::LeftButton);
  };
  const PosizioneServer answer = ChiediPosizioneServer(folder, nullptr);
  EXPECT_EQ(answer.server, "SRV");
  EXPECT_EQ(answer.letter, "E");
  EXPECT_EQ(datiIni(), "[CONFIG]\r\nNome Server=SRV\r\nLettera Disco Server=E\r\n");
  EXPECT_EQ(interaction->texts(RecordingInteraction::Kind::Message),
            std::vector<QString>{"Non trovato dati.ini"});
}

// The second field stays empty, so the file gets no "Lettera Disco Server" key at all.
TEST_F(ServerDialog, EnterInAFieldPressesOk) {
  interaction->user = [](TOrbIn2Form&) {
    type("SRV");
    press(Qt::Key_Return);
  };
  EXPECT_EQ(ChiediPosizioneServer(folder, nullptr).server, "SRV");
  EXPECT_EQ(datiIni(), "[CONFIG]\r\nNome Server=SRV\r\n");
}

// The answer holds what was typed, here an empty letter, while the file keeps Z: an empty second
// field does not overwrite the stored key. The new server key goes after the existing one.
TEST_F(ServerDialog, OkWithAnEmptySecondFieldKeepsTheStoredLetter) {
  writeDatiIni("[CONFIG]\r\nLettera Disco Server=Z\r\n");
  interaction->user = [](TOrbIn2Form& form) {
    type("SRV");
    QTest::mouseClick(form.OKBtn, Qt::LeftButton);
  };
  const PosizioneServer answer = ChiediPosizioneServer(folder, nullptr);
  EXPECT_EQ(answer.server, "SRV");
  EXPECT_EQ(answer.letter, "");
  EXPECT_EQ(datiIni(), "[CONFIG]\r\nLettera Disco Server=Z\r\nNome Server=SRV\r\n");
}

// Unlike the letter, an empty server name is written, as a key with no value.
TEST_F(ServerDialog, OkWithAnEmptyFirstFieldWritesAnEmptyServerName) {
  interaction->user = [](TOrbIn2Form& form) { QTest::mouseClick(form.OKBtn, Qt::LeftButton); };
  EXPECT_EQ(ChiediPosizioneServer(folder, nullptr).server, "");
  EXPECT_EQ(datiIni(), "[CONFIG]\r\nNome Server=\r\n");
}

// Text is typed into both fields before each way out, so the test shows it being dropped: the
// answer's letter is the stored Z, not E. The file still names no server after each round, which
// is why the next one asks again and three dialogs are counted.
TEST_F(ServerDialog, CancelEscAndClosingWriteNothing) {
  const std::vector<std::function<void(TOrbIn2Form&)>> ways = {
      [](TOrbIn2Form& form) { QTest::mouseClick(form.CancelBtn, Qt::LeftButton); },
      [](TOrbIn2Form&) { press(Qt::Key_Escape); }, [](TOrbIn2Form& form) { form.close(); }};
  writeDatiIni("[CONFIG]\r\nLettera Disco Server=Z\r\n");
  for (const auto& way : ways) {
    interaction->user = [&](TOrbIn2Form& form) {
      type("SRV");
      press(Qt::Key_Tab);
      type("E");
      way(form);
    };
    const PosizioneServer answer = ChiediPosizioneServer(folder, nullptr);
    EXPECT_EQ(answer.server, "");
    EXPECT_EQ(answer.letter, "Z");
    EXPECT_EQ(datiIni(), "[CONFIG]\r\nLettera Disco Server=Z\r\n");
  }
  EXPECT_EQ(interaction->dialogsShown, 3);
}

// No user function is set: a stored server name alone is enough, even without a letter, and not
// even the "Non trovato dati.ini" message appears.
TEST_F(ServerDialog, AServerInDatiIniAnswersWithoutAsking) {
  writeDatiIni("[CONFIG]\r\nNome Server=SRV\r\n");
  const PosizioneServer answer = ChiediPosizioneServer(folder, nullptr);
  EXPECT_EQ(answer.server, "SRV");
  EXPECT_EQ(answer.letter, "");
  EXPECT_EQ(interaction->dialogsShown, 0);
  EXPECT_TRUE(interaction->events.empty());
}

TEST(ServerDialogHeadless, NobodyToAskCountsAsCancelledWithoutADialog) {
  TempDir dir;
  InteractionScope user;  // no answer function: dialogs cannot be shown
  const PosizioneServer answer = ChiediPosizioneServer(dir.path() + "/", nullptr);
  EXPECT_EQ(answer.server, "");
  EXPECT_EQ(user->dialogsShown, 0);
  EXPECT_EQ(user->texts(RecordingInteraction::Kind::Message),
            std::vector<QString>{"Non trovato dati.ini"});
  EXPECT_FALSE(QFile::exists(dir.file("dati.ini")));
}

// ---- the dialog itself ----

struct EsitoCase {
  const char* how;
  std::function<void(TOrbIn2Form&)> act;
  // The expected result: 1 for OK or Enter, 2 for Cancel or Esc, 0 when the window is just closed.
  quint16 esito;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// EsitoCase; failures then name the case instead of dumping its bytes.
void PrintTo(const EsitoCase& c, std::ostream* os) {
  *os << c.how;
}

class DialogEsito : public testing::TestWithParam<EsitoCase> {};

// The form is shown without exec(), so the action runs directly in the test. Esito starts at 0 and
// closing the window leaves it there, which keeps that case distinct from Cancel.
TEST_P(DialogEsito, TellsHowTheDialogWasClosed) {
  testApplication();
  TOrbIn2Form form;
  EXPECT_EQ(form.Esito, 0);
  form.show();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
  GetParam().act(form);
  EXPECT_FALSE(form.isVisible());
  EXPECT_EQ(form.Esito, GetParam().esito);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, DialogEsito,
    testing::Values(
        EsitoCase{"OK", [](TOrbIn2Form& f) { QTest::mouseClick(f.OKBtn, Qt::LeftButton); }, 1},
        EsitoCase{"Enter", [](TOrbIn2Form&) { press(Qt::Key_Return); }, 1},
        EsitoCase{"Cancel", [](TOrbIn2Form& f) { QTest::mouseClick(f.CancelBtn, Qt::LeftButton); },
                  2},
        EsitoCase{"Esc", [](TOrbIn2Form&) { press(Qt::Key_Escape); }, 2},
        EsitoCase{"closed", [](TOrbIn2Form& f) { f.close(); }, 0}));

// The designed values must be checked first, since PreparaDomandaServer changes the same form: the
// label moves up from y 32 to 22 with its two-line text, and Edit1 loses its initial "Edit1".
TEST(DialogLayout, AsDesignedThenPreparedForTheServerQuestion) {
  testApplication();
  TOrbIn2Form form;
  EXPECT_EQ(form.windowTitle(), "Dialog");
  EXPECT_EQ(form.size(), QSize(329, 148));
  EXPECT_EQ(form.minimumSize(), form.maximumSize());  // fixed border
  EXPECT_EQ(form.font().family(), "Tahoma");
  EXPECT_EQ(form.font().pixelSize(), 13);
  EXPECT_EQ(form.Label1->text(), "Inserisci data e numero:");
  EXPECT_EQ(form.Edit1->text(), "Edit1");
  EXPECT_EQ(form.Edit2->text(), "");
  EXPECT_EQ(form.Label1->geometry(), QRect(13, 32, 140, 16));
  EXPECT_EQ(form.Edit1->geometry(), QRect(24, 56, 129, 24));
  EXPECT_EQ(form.Edit2->geometry(), QRect(168, 56, 127, 24));
  EXPECT_EQ(form.OKBtn->geometry(), QRect(93, 108, 77, 27));
  EXPECT_EQ(form.CancelBtn->geometry(), QRect(177, 108, 77, 27));
  EXPECT_TRUE(form.OKBtn->isDefault());

  PreparaDomandaServer(form);
  EXPECT_EQ(form.windowTitle(), "Non trovato dati.ini");
  EXPECT_EQ(form.Label1->text(),
            QString::fromUtf8("Inserire il nome del computer e la lettera della sua\n"
                              "unità disco dove risulta ospitato (o sarà ospitato) il database"));
  EXPECT_EQ(form.Label1->y(), 22);
  EXPECT_EQ(form.Edit1->text(), "");
  // The casts give the list one element type, which the loop needs to deduce it.
  for (QWidget* control : {static_cast<QWidget*>(form.Label1), static_cast<QWidget*>(form.Edit1),
                           static_cast<QWidget*>(form.OKBtn)}) {
    EXPECT_EQ(control->font().family(), "Arial");
    // Qt reports -1 here for a font sized in pixels, like the form's own 13, so 8 also shows that
    // these controls are sized in points.
    EXPECT_EQ(control->font().pointSize(), 8);
    EXPECT_FALSE(control->font().bold());
  }
}

}  // namespace
