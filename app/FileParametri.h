#pragma once
// The parameter file's name: beside the executable, read by every run.
#include <QString>

inline const QString kFileParametri = QStringLiteral("ParametriVelarin.ini");
