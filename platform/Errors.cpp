/*
 * Stores each message twice, so what() can return a lasting pointer.
 */
#include "platform/Errors.h"

#include <cstring>

Exception::Exception(QString message)
    : message_(std::move(message)), utf8_(message_.toStdString()) {}

QString errnoText(int error) {
  return QString::fromLocal8Bit(std::strerror(error));
}
