/*
 * Holds the process-wide UserInteraction; installing null puts the headless one back, so
 * userInteraction() always has an instance to return.
 */
#include "platform/UserInteraction.h"

#include "platform/HeadlessInteraction.h"

namespace {

std::unique_ptr<UserInteraction>& current() {
  static std::unique_ptr<UserInteraction> instance = std::make_unique<HeadlessInteraction>();
  return instance;
}

}  // namespace

UserInteraction::~UserInteraction() = default;

QString errorBoxText(const QString& message) {
  // "Done" becomes "Done.", while "Done!" stays, since "!" has a lower code than the full stop;
  // "Sure?" becomes "Sure?.".
  if (!message.isEmpty() && message.back() > u'.') return message + u'.';
  return message;
}

UserInteraction& userInteraction() {
  return *current();
}

void setUserInteraction(std::unique_ptr<UserInteraction> interaction) {
  exchangeUserInteraction(std::move(interaction));
}

std::unique_ptr<UserInteraction> exchangeUserInteraction(
    std::unique_ptr<UserInteraction> interaction) {
  if (!interaction) interaction = std::make_unique<HeadlessInteraction>();
  std::swap(current(), interaction);
  return interaction;
}
