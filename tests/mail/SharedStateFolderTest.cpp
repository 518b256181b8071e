// Installations that share one state folder: what one of them adds to a file while another reads
// and writes the same file is not lost.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <thread>
#include <vector>

#include "mail/KnownTlsServers.h"
#include "mail/SeenMessages.h"
#include "mail/auth/OAuth2TokenStore.h"

namespace {

// Several installations remember their servers at the same moment: each one's entries are all
// there afterwards.
TEST(SharedStateFolder, ServersAddedAtTheSameTimeAreAllRemembered) {
  QTemporaryDir root;
  const TStateFolder folder(root.filePath("stato"));
  constexpr int kInstallations = 4;
  constexpr int kServers = 25;
  std::vector<std::thread> installations;
  for (int i = 0; i < kInstallations; ++i)
    installations.emplace_back([&, i] {
      const TKnownTlsServers known(folder);
      for (int s = 0; s < kServers; ++s)
        known.add("pop3", QStringLiteral("posta%1.ditta%2.example").arg(s).arg(i), 995);
    });
  for (std::thread& installation : installations) installation.join();

  const TKnownTlsServers known(folder);
  int remembered = 0;
  for (int i = 0; i < kInstallations; ++i)
    for (int s = 0; s < kServers; ++s)
      remembered +=
          known.contains("pop3", QStringLiteral("posta%1.ditta%2.example").arg(s).arg(i), 995);
  EXPECT_EQ(remembered, kInstallations * kServers);
}

// Two installations of the same mailbox: one stores a rotated refresh token, the other, which
// read the file before, then stores an access token. The rotated refresh token stays (the one
// read before may already be revoked); a new one of the writer's own replaces it.
TEST(SharedStateFolder, ARefreshTokenStoredMeanwhileIsNotOverwritten) {
  QTemporaryDir root;
  const TStateFolder folder(root.filePath("stato"));
  const auto store = [&] {
    return TOAuth2TokenStore(folder, "https://login.example/token", "app", "ufficio@example.com");
  };
  const TOAuth2TokenStore::AccessToken access{
      "accesso", QDateTime::currentDateTimeUtc().addSecs(3600), "posta", "refresh_token"};
  TOAuth2TokenStore first = store();
  first.Store("R1", {});
  TOAuth2TokenStore second = store();
  first.Load();
  second.Load();

  second.Store("R2", access);
  first.Store(QString(), access);
  TOAuth2TokenStore reader = store();
  reader.Load();
  EXPECT_EQ(reader.RefreshToken(), "R2");
  EXPECT_EQ(reader.CachedAccessToken().token, "accesso");

  first.Store("R3", access);
  reader.Load();
  EXPECT_EQ(reader.RefreshToken(), "R3");
}

// Two installations import the same kept mailbox, each remembering the messages it saw; then one
// session ends well and writes the memory's file: what the other one remembered meanwhile is
// there too. And a mailbox of another user, remembered in the same folder, is apart from both.
TEST(SharedStateFolder, MessagesSeenByAnotherInstallationMeanwhileAreKept) {
  QTemporaryDir root;
  const TStateFolder folder(root.filePath("stato"));
  const auto memory = [&](const QString& user) {
    return TSeenMessages(folder, "pop3", "pop.example.it:110", user);
  };
  const TMailboxEntry first{1, 1200, "uid-A"};
  const TMailboxEntry second{2, 1300, "uid-B"};
  TSeenMessages one = memory("mario");
  TSeenMessages other = memory("mario");
  TSeenMessages anotherUser = memory("luigi");
  one.add(first);
  other.add(second);
  anotherUser.add({7, 700, "uid-L"});
  one.keepOnly({first, second});

  const TSeenMessages later = memory("mario");
  EXPECT_TRUE(later.contains(first));
  EXPECT_TRUE(later.contains(second));
  EXPECT_FALSE(later.contains({7, 700, "uid-L"}));
  EXPECT_TRUE(memory("luigi").contains({7, 700, "uid-L"}));
  EXPECT_FALSE(memory("luigi").contains(first));
}

}  // namespace
