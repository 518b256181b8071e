// The sentence about a database file the running account cannot use: which file or folder, the
// account, the system's reason, owner, group and mode, and the commands that let the account in,
// for each relation of the account to the file. (What the file system says is found by the
// real executable's tests, run bound by permissions.)
#include <gtest/gtest.h>

#include "db/DatabaseFileAccess.h"

namespace {

using Use = FileAccessFacts::Use;

struct SentenceCase {
  const char* name;
  FileAccessFacts facts;
  const char* expected;
};

void PrintTo(const SentenceCase& c, std::ostream* os) {
  *os << c.name;
}

// Filled in for the database file /srv/dati/ditta.fdb and the account velarin.
FileAccessFacts facts(Use use, const char* path, const char* owner, const char* group,
                      unsigned mode, bool owns, bool member, bool shared = true,
                      const char* reason = "Permission denied") {
  FileAccessFacts f;
  f.use = use;
  f.file = "/srv/dati/ditta.fdb";
  f.path = path;
  f.reason = reason;
  f.permissions = QString(reason) == "Permission denied";
  f.account = "velarin";
  f.owner = owner;
  f.group = group;
  f.mode = mode;
  f.accountOwns = owns;
  f.accountInGroup = member;
  f.sharedGroup = shared;
  return f;
}

class Sentence : public testing::TestWithParam<SentenceCase> {};

TEST_P(Sentence, NamesTheFileTheAccountTheReasonAndTheWayOut) {
  EXPECT_EQ(fileAccessSentence(GetParam().facts), QString::fromUtf8(GetParam().expected));
}

const char* const kFile = "/srv/dati/ditta.fdb";

INSTANTIATE_TEST_SUITE_P(
    Cases, Sentence,
    testing::Values(
        SentenceCase{"AnotherAccountsFileInRootsGroup",
                     facts(Use::ReadWrite, kFile, "root", "root", 0600, false, false, false),
                     "user velarin cannot read and write the database file /srv/dati/ditta.fdb "
                     "(Permission denied): it belongs to user root, group root, mode 0600; "
                     "chown velarin /srv/dati/ditta.fdb"},
        SentenceCase{"AnotherAccountsFileInASharedGroup",
                     facts(Use::ReadWrite, kFile, "gestionale", "gestionale", 0640, false, false),
                     "user velarin cannot read and write the database file /srv/dati/ditta.fdb "
                     "(Permission denied): it belongs to user gestionale, group gestionale, mode "
                     "0640; chown velarin /srv/dati/ditta.fdb, or usermod -aG gestionale velarin "
                     "&& chmod g+rw /srv/dati/ditta.fdb"},
        SentenceCase{"AFileOfTheAccountsGroup",
                     facts(Use::ReadWrite, kFile, "gestionale", "ufficio", 0640, false, true),
                     "user velarin cannot read and write the database file /srv/dati/ditta.fdb "
                     "(Permission denied): it belongs to user gestionale, group ufficio, mode "
                     "0640; chmod g+rw /srv/dati/ditta.fdb"},
        SentenceCase{"TheAccountsOwnFileReadOnly",
                     facts(Use::ReadWrite, kFile, "velarin", "velarin", 0400, true, true),
                     "user velarin cannot read and write the database file /srv/dati/ditta.fdb "
                     "(Permission denied): it belongs to user velarin, group velarin, mode 0400; "
                     "chmod u+rw /srv/dati/ditta.fdb"},
        // A folder others use too is never given away: the account joins its group, or every
        // account may pass through it.
        SentenceCase{"AFolderOnTheWayOfASharedGroup",
                     facts(Use::Search, "/srv/dati", "root", "ufficio", 0750, false, false),
                     "user velarin cannot reach the database file /srv/dati/ditta.fdb through the "
                     "folder /srv/dati (Permission denied): the folder belongs to user root, "
                     "group ufficio, mode 0750; usermod -aG ufficio velarin && chmod g+x "
                     "/srv/dati"},
        SentenceCase{"AFolderOnTheWayOfRootsGroup",
                     facts(Use::Search, "/srv/dati", "root", "root", 0700, false, false, false),
                     "user velarin cannot reach the database file /srv/dati/ditta.fdb through the "
                     "folder /srv/dati (Permission denied): the folder belongs to user root, "
                     "group root, mode 0700; chmod o+x /srv/dati"},
        SentenceCase{"AFolderANewDatabaseCannotBeMadeIn",
                     facts(Use::Create, "/srv/dati", "root", "root", 0755, false, false, false),
                     "user velarin cannot make the database file /srv/dati/ditta.fdb in the "
                     "folder /srv/dati (Permission denied): the folder belongs to user root, "
                     "group root, mode 0755; chown velarin /srv/dati"},
        // Not the permissions: no command of theirs helps.
        SentenceCase{"AReadOnlyFileSystem",
                     facts(Use::ReadWrite, kFile, "velarin", "velarin", 0600, true, true, true,
                           "Read-only file system"),
                     "user velarin cannot read and write the database file /srv/dati/ditta.fdb "
                     "(Read-only file system)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
