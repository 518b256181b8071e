// Boxes held back while an operation runs: shown as they came when released, handed back
// unshown when taken, shown all the same when the holder goes without either (an exception
// leaving the operation); log lines pass at once.
#include <gtest/gtest.h>

#include "platform/HeldMessages.h"
#include "tests/support/RecordingInteraction.h"

namespace {

using Kind = RecordingInteraction::Kind;
using Event = RecordingInteraction::Event;

// What an operation shows on its way.
void showSome() {
  userInteraction().ShowMessage("Non trovato dati.ini", "perché");
  userInteraction().LogLine("una riga", Severity::Info);
  userInteraction().ShowErrorMessage("errore", {});
  userInteraction().ShowError("fallimento", "dettaglio");
}

const std::vector<Event> kBoxes{{Kind::Message, "Non trovato dati.ini", "perché"},
                                {Kind::ErrorMessage, "errore", {}},
                                {Kind::Error, "fallimento", "dettaglio"}};

TEST(HeldMessages, ReleasedTheyAreShownInOrderAfterTheLogLines) {
  InteractionScope user;
  HeldMessages held;
  showSome();
  EXPECT_EQ(user->events, (std::vector<Event>{{Kind::Log, "una riga", {}}}));
  held.release();
  std::vector<Event> expected{{Kind::Log, "una riga", {}}};
  expected.insert(expected.end(), kBoxes.begin(), kBoxes.end());
  EXPECT_EQ(user->events, expected);
  userInteraction().ShowMessage("dopo");  // no longer held
  EXPECT_EQ(user->events.back(), (Event{Kind::Message, "dopo", {}}));
}

TEST(HeldMessages, TakenTheyAreHandedBackUnshown) {
  InteractionScope user;
  QStringList texts;
  {
    HeldMessages held;
    showSome();
    texts = held.take();
  }
  EXPECT_EQ(texts, (QStringList{"Non trovato dati.ini", "errore", "fallimento"}));
  EXPECT_EQ(user->events, (std::vector<Event>{{Kind::Log, "una riga", {}}}));
}

TEST(HeldMessages, NeitherReleasedNorTakenTheyAreShownWhenTheHolderGoes) {
  InteractionScope user;
  try {
    HeldMessages held;
    showSome();
    throw std::runtime_error("leaves the operation");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(std::vector<Event>(user->events.begin() + 1, user->events.end()), kBoxes);
}

TEST(HeldMessages, DialogsAreAskedOfTheInteractionUnderneath) {
  InteractionScope user;
  HeldMessages held;
  EXPECT_FALSE(userInteraction().CanShowDialogs());
  user->answerDialog = [](QDialog&) {};
  EXPECT_TRUE(userInteraction().CanShowDialogs());
}

}  // namespace
