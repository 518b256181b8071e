/*
 * Filters recorded events by kind and exchanges interactions in a process-wide slot.
 */
#include "tests/support/RecordingInteraction.h"

std::vector<QString> RecordingInteraction::texts(Kind kind) const {
  std::vector<QString> result;
  for (const Event& event : events)
    if (event.kind == kind) result.push_back(event.text);
  return result;
}

InteractionScope::InteractionScope() {
  auto recording = std::make_unique<RecordingInteraction>();
  // The raw pointer must be taken before the move below, which leaves the unique_ptr empty.
  recording_ = recording.get();
  previous_ = exchangeUserInteraction(std::move(recording));
}

InteractionScope::~InteractionScope() {
  exchangeUserInteraction(std::move(previous_));
}
