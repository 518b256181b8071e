#pragma once
// Small file helpers of the tests that plant and read files beside a run.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>

// A path as the system calls take it.
inline QByteArray encoded(const QString& path) {
  return QFile::encodeName(path);
}

inline void writeFile(const QString& path, const QByteArray& content) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write(content);
}

// The file's bytes; empty when it cannot be read.
inline QByteArray fileContent(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
