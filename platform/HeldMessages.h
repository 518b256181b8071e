#pragma once
// Message boxes held back while one operation runs without a window. When the operation fails,
// the boxes it showed on its way may only follow from that failure (a question nobody could
// answer, then the box that says nobody did): the caller then writes its own first line, the
// failure itself, and folds the held boxes into one line after it, instead of having them come
// first and point elsewhere. When the operation succeeds, the boxes are shown as they came.
// Message-log lines and dialogs are not held.
#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

#include "platform/UserInteraction.h"

class HeldMessages {
 public:
  // Holds the boxes shown from now on, while it lives or until released or taken.
  HeldMessages();
  // Boxes neither released nor taken are shown then: a failure leaving the operation by an
  // exception loses none.
  ~HeldMessages();
  HeldMessages(const HeldMessages&) = delete;
  HeldMessages& operator=(const HeldMessages&) = delete;

  // Stops holding and shows the held boxes, in order, as they would have been shown.
  void release();
  // Stops holding and hands back the held boxes' texts, in order, without showing them.
  QStringList take();

 private:
  struct Box {
    enum class Kind { Message, ErrorMessage, Error } kind;
    QString text;
    QString detail;
  };
  // Gives the process-wide interaction back and the held boxes to the caller.
  std::vector<Box> stop();

  class Holding;
  Holding* holding_ = nullptr;  // owned by the process-wide slot while installed
  std::unique_ptr<UserInteraction> previous_;
};
