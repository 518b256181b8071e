/*
 * Puts a replacement into the process-wide interaction slot, which collects message boxes and
 * passes log lines and dialogs straight on. Both ways out, release() and take(), go through
 * stop(), which restores the previous interaction; the destructor releases whatever is still held.
 */
#include "platform/HeldMessages.h"

class HeldMessages::Holding : public UserInteraction {
 public:
  explicit Holding(UserInteraction& shown) : shown_(shown) {}

  void ShowMessage(const QString& text, const QString& detail) override {
    boxes.push_back({Box::Kind::Message, text, detail});
  }
  void ShowErrorMessage(const QString& text, const QString& detail) override {
    boxes.push_back({Box::Kind::ErrorMessage, text, detail});
  }
  void ShowError(const QString& text, const QString& detail) override {
    boxes.push_back({Box::Kind::Error, text, detail});
  }
  void LogLine(const QString& line, Severity severity) override { shown_.LogLine(line, severity); }
  bool CanShowDialogs() const override { return shown_.CanShowDialogs(); }
  void ExecDialog(QDialog& dialog) override { shown_.ExecDialog(dialog); }

  std::vector<Box> boxes;

 private:
  UserInteraction& shown_;
};

HeldMessages::HeldMessages() {
  // The current interaction is read before the exchange; afterwards userInteraction() would give
  // the holding object itself.
  auto holding = std::make_unique<Holding>(userInteraction());
  holding_ = holding.get();
  previous_ = exchangeUserInteraction(std::move(holding));
}

HeldMessages::~HeldMessages() {
  release();
}

std::vector<HeldMessages::Box> HeldMessages::stop() {
  // Null after the first stop, so the destructor does nothing after release() or take().
  if (holding_ == nullptr) return {};
  // The boxes move out first, as the exchange below destroys the object that holds them.
  std::vector<Box> boxes = std::move(holding_->boxes);
  holding_ = nullptr;
  exchangeUserInteraction(std::move(previous_));  // frees the holding interaction
  return boxes;
}

void HeldMessages::release() {
  // stop() has finished before the first box is shown, so the boxes reach the restored interaction
  // instead of being held again.
  for (const Box& box : stop()) {
    switch (box.kind) {
      case Box::Kind::Message:
        userInteraction().ShowMessage(box.text, box.detail);
        break;
      case Box::Kind::ErrorMessage:
        userInteraction().ShowErrorMessage(box.text, box.detail);
        break;
      case Box::Kind::Error:
        userInteraction().ShowError(box.text, box.detail);
        break;
    }
  }
}

QStringList HeldMessages::take() {
  QStringList texts;
  for (const Box& box : stop()) texts << box.text;
  return texts;
}
