#pragma once
// Sets environment variables for one test and puts back what was there when it ends.
#include <QByteArray>
#include <QtGlobal>
#include <utility>
#include <vector>

class EnvironmentScope {
 public:
  EnvironmentScope() = default;
  EnvironmentScope(const EnvironmentScope&) = delete;
  EnvironmentScope& operator=(const EnvironmentScope&) = delete;
  ~EnvironmentScope() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second.isNull())
        qunsetenv(it->first.constData());
      else
        qputenv(it->first.constData(), it->second);
    }
  }

  void set(const QByteArray& name, const QByteArray& value) {
    save(name);
    qputenv(name.constData(), value);
  }
  void unset(const QByteArray& name) {
    save(name);
    qunsetenv(name.constData());
  }

 private:
  // A variable set to the empty text is kept as an empty, not null, value.
  void save(const QByteArray& name) {
    QByteArray value;
    if (qEnvironmentVariableIsSet(name.constData())) {
      value = qgetenv(name.constData());
      if (value.isNull()) value = QByteArray("");
    }
    saved_.emplace_back(name, value);
  }

  std::vector<std::pair<QByteArray, QByteArray>> saved_;
};
