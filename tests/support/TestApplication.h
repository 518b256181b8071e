#pragma once
// The application object that widget tests need, created once per test process on Qt's
// offscreen platform (no display needed).
class QApplication;

QApplication& testApplication();
