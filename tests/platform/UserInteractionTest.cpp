// The application's error box text, the headless interaction and the current instance.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>

#include "platform/HeadlessInteraction.h"
#include "tests/support/RecordingInteraction.h"

namespace {

struct FullStopCase {
  const char* message;
  const char* shown;
};

class ErrorBoxText : public testing::TestWithParam<FullStopCase> {};

TEST_P(ErrorBoxText, AppendsAFullStopAfterCharactersAboveIt) {
  // Both texts are decoded from UTF-8, so the last letter of "città" reaches the function as one
  // character and not as two bytes.
  EXPECT_EQ(errorBoxText(QString::fromUtf8(GetParam().message)),
            QString::fromUtf8(GetParam().shown));
}

// The cases lie on both sides of '.' (U+002E). '!' (U+0021) and '-' (U+002D) come before it and
// gain nothing, while '/' (U+002F), the next code after it, gains a full stop, as digits and
// letters do. A text that already ends in '.' is not given a second one, and an empty text stays
// empty.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorBoxText,
                         testing::Values(FullStopCase{"Errore", "Errore."},
                                         FullStopCase{"Fine.", "Fine."},
                                         FullStopCase{"Attenzione!", "Attenzione!"},
                                         FullStopCase{"trattino-", "trattino-"},
                                         FullStopCase{"barra/", "barra/."},
                                         FullStopCase{"numero 12", "numero 12."},
                                         FullStopCase{"città", "città."}, FullStopCase{"", ""}));

// The text written to a stream that stands in for standard error.
class CapturedStream {
 public:
  CapturedStream() : file_(std::tmpfile()) {}
  // Closing a tmpfile() also deletes it, so whatever writes to get() has to be done before this
  // object goes.
  ~CapturedStream() { std::fclose(file_); }
  std::FILE* get() const { return file_; }
  QString text() const {
    // rewind() does two jobs: it flushes what was written and moves to the start. C requires such
    // a repositioning between writing to a stream and reading from it.
    std::rewind(file_);
    QByteArray bytes;
    char buffer[256];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file_)) > 0) bytes.append(buffer, n);
    // Decoded once the bytes are complete, because a 256-byte block may end in the middle of a
    // multi-byte character.
    return QString::fromUtf8(bytes);
  }

 private:
  std::FILE* file_;
};

TEST(HeadlessInteraction, WritesOneLinePerMessageAndCancelsDialogs) {
  CapturedStream out;
  // Declared after out, so it is destroyed first and does not outlive the stream it writes to.
  HeadlessInteraction headless(out.get());
  headless.ShowErrorMessage("File ParametriVelarin.ini non esistente!");
  headless.ShowMessage("Effettuata creazione data base", "Created /x.fdb, which could not\nopen");
  // ShowError turns the CR LF into one space and adds the full stop. The texts of the calls above
  // keep their endings as given.
  headless.ShowError("Fallita registrazione contatto\r\nconnection lost");
  headless.LogLine(QString::fromUtf8("Trovato contatto già creato, ignoro email x"),
                   Severity::Info);
  // A box's detail is a line of its own after the box's text, which stays as it is.
  EXPECT_EQ(out.text(), QString::fromUtf8("File ParametriVelarin.ini non esistente!\n"
                                          "Effettuata creazione data base\n"
                                          "Created /x.fdb, which could not open\n"
                                          "Fallita registrazione contatto connection lost.\n"
                                          "Trovato contatto già creato, ignoro email x\n"));
  EXPECT_FALSE(headless.CanShowDialogs());
}

// Sets or clears an environment variable for the scope and restores it.
class EnvScope {
 public:
  // A null value clears the variable, which is not the same as setting it to an empty string.
  EnvScope(const char* name, const char* value) : name_(name) {
    had_ = qEnvironmentVariableIsSet(name);
    // qgetenv() gives an empty array both for an unset variable and for an empty one, so had_ is
    // needed to tell the destructor whether to set or to clear.
    old_ = qgetenv(name);
    if (value != nullptr)
      qputenv(name, value);
    else
      qunsetenv(name);
  }
  ~EnvScope() {
    if (had_)
      qputenv(name_, old_);
    else
      qunsetenv(name_);
  }

 private:
  // The pointer is kept and the text is not copied, so the name must live as long as the scope;
  // the tests pass literals.
  const char* name_;
  bool had_;
  QByteArray old_;
};

TEST(HeadlessInteraction, HeadlessWithoutDisplayOrWhenAsked) {
  {
    // The variables are all pinned, so the result does not depend on the session that runs the
    // tests.
    EnvScope display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", nullptr),
        flag("VELARIN_HEADLESS", nullptr);
    EXPECT_TRUE(isHeadlessEnvironment());
  }
  {
    EnvScope display("DISPLAY", ":99"), wayland("WAYLAND_DISPLAY", nullptr),
        flag("VELARIN_HEADLESS", nullptr);
    EXPECT_FALSE(isHeadlessEnvironment());
  }
  {
    // Either display variable is enough, and a flag of "0" does not ask for headless mode.
    EnvScope display("DISPLAY", nullptr), wayland("WAYLAND_DISPLAY", "wayland-0"),
        flag("VELARIN_HEADLESS", "0");
    EXPECT_FALSE(isHeadlessEnvironment());
  }
  {
    // The flag wins over a display that is there, so WAYLAND_DISPLAY can keep whatever value it
    // has.
    EnvScope display("DISPLAY", ":99"), flag("VELARIN_HEADLESS", "1");
    EXPECT_TRUE(isHeadlessEnvironment());
  }
}

// The device and inode of the file that out writes to, as systemd writes JOURNAL_STREAM.
QByteArray streamId(std::FILE* out) {
  // The word struct is needed because stat is also the name of a function.
  struct stat status {};
  EXPECT_EQ(::fstat(::fileno(out), &status), 0);
  // Both numbers are decimal with a colon between them: device 2049 and inode 77 give "2049:77".
  return QByteArray::number(static_cast<qulonglong>(status.st_dev)) + ':' +
         QByteArray::number(static_cast<qulonglong>(status.st_ino));
}

// The digits are syslog priorities: 3 error, 4 warning, 6 informational. Both error boxes write 3
// and ShowMessage writes 4, while LogLine follows the Severity it is given.
TEST(HeadlessInteraction, OnTheJournalEachLineStartsWithItsPriority) {
  CapturedStream out;
  // The variable names the very file that headless writes to, which is what turns the prefixes on.
  EnvScope journal("JOURNAL_STREAM", streamId(out.get()).constData());
  HeadlessInteraction headless(out.get());
  headless.ShowErrorMessage("File ParametriVelarin.ini non esistente!");
  headless.ShowMessage("Effettuata creazione data base", "Created /x.fdb");
  headless.ShowError("Fallita registrazione contatto\r\nconnection lost", "in /x.fdb");
  headless.LogLine("Errore impostare tabella OPERATOR", Severity::Error);
  headless.LogLine("Messaggio 1 non scaricato, lasciato sul server: -ERR", Severity::Warning);
  headless.LogLine("Trovato contatto", Severity::Info);
  // A detail line has the priority of its box.
  EXPECT_EQ(out.text(), QStringLiteral("<3>File ParametriVelarin.ini non esistente!\n"
                                       "<4>Effettuata creazione data base\n"
                                       "<4>Created /x.fdb\n"
                                       "<3>Fallita registrazione contatto connection lost.\n"
                                       "<3>in /x.fdb\n"
                                       "<3>Errore impostare tabella OPERATOR\n"
                                       "<4>Messaggio 1 non scaricato, lasciato sul server: -ERR\n"
                                       "<6>Trovato contatto\n"));
}

// A JOURNAL_STREAM inherited by a process whose standard error goes elsewhere (a file, a pipe)
// names another stream: no prefixes there.
TEST(HeadlessInteraction, AJournalStreamNamingAnotherFileAddsNoPriority) {
  CapturedStream out;
  // Both files are open at the same time, so they cannot share a device and inode pair.
  CapturedStream other;
  // The values are a well-formed id of the wrong file, a text that is no id, and an empty one.
  // constData() of a null QByteArray is not a null pointer, so the last pass sets the variable to
  // empty instead of clearing it.
  for (const QByteArray& value : {streamId(other.get()), QByteArray("garbage"), QByteArray()}) {
    EnvScope journal("JOURNAL_STREAM", value.constData());
    EXPECT_FALSE(isJournalStream(out.get())) << value.toStdString();
  }
  EnvScope journal("JOURNAL_STREAM", streamId(other.get()).constData());
  HeadlessInteraction headless(out.get());
  headless.LogLine("Errore impostare tabella OPERATOR", Severity::Error);
  EXPECT_EQ(out.text(), QStringLiteral("Errore impostare tabella OPERATOR\n"));
}

TEST(UserInteraction, ScopeInstallsAndRestoresTheCurrentInstance) {
  // The address is remembered before the scope starts, so the last check compares identity and not
  // just type.
  UserInteraction* before = &userInteraction();
  {
    InteractionScope recording;
    EXPECT_EQ(&userInteraction(), &*recording);
    userInteraction().ShowMessage("x");
    EXPECT_EQ(recording->texts(RecordingInteraction::Kind::Message), std::vector<QString>{"x"});
  }
  EXPECT_EQ(&userInteraction(), before);
}

}  // namespace
