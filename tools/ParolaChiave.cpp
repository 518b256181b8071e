#include "tools/ParolaChiave.h"

#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/Errors.h"

namespace {

constexpr std::size_t kLunghezzaMassima = 4096;

// Echo off on a terminal for as long as it lives; what was typed before it is thrown away, as
// getpass(3) does.
class SenzaEco {
 public:
  explicit SenzaEco(int fd) : fd_(fd) {
    if (::tcgetattr(fd_, &prima_) != 0)
      throw Exception(QStringLiteral("Il terminale non si può usare: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
    termios senzaEco = prima_;
    senzaEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    senzaEco.c_lflag |= ECHONL;
    if (::tcsetattr(fd_, TCSAFLUSH, &senzaEco) != 0)
      throw Exception(QStringLiteral("L'eco del terminale non si può togliere: %1")
                          .arg(QString::fromLocal8Bit(std::strerror(errno))));
  }
  ~SenzaEco() { ::tcsetattr(fd_, TCSANOW, &prima_); }
  SenzaEco(const SenzaEco&) = delete;
  SenzaEco& operator=(const SenzaEco&) = delete;

 private:
  int fd_;
  termios prima_{};
};

// Byte by byte, so that nothing after the line end is taken from the descriptor.
QString leggiRiga(int fd, const QString& origine) {
  std::string riga;
  for (;;) {
    char c = 0;
    const ssize_t letti = ::read(fd, &c, 1);
    if (letti < 0 && errno == EINTR) continue;
    if (letti < 0)
      throw Exception(QStringLiteral("La parola chiave non si legge da %1: %2")
                          .arg(origine, QString::fromLocal8Bit(std::strerror(errno))));
    if (letti == 0 || c == '\n') break;
    if (riga.size() == kLunghezzaMassima)
      throw Exception(QStringLiteral("La parola chiave letta da %1 supera %2 byte")
                          .arg(origine)
                          .arg(kLunghezzaMassima));
    riga.push_back(c);
  }
  if (!riga.empty() && riga.back() == '\r') riga.pop_back();
  return QString::fromLocal8Bit(riga.data(), static_cast<qsizetype>(riga.size()));
}

}  // namespace

QString parolaChiaveDalTerminale(const QString& domanda) {
  if (::isatty(STDIN_FILENO) == 0)
    throw Exception(QStringLiteral(
        "La parola chiave si chiede solo su un terminale: senza terminale usare "
        "--parola-chiave-fd (per esempio --parola-chiave-fd 0 per lo standard input)"));
  // Echo off before the question: what is typed once it shows is never echoed, nor thrown away.
  const SenzaEco senzaEco(STDIN_FILENO);
  std::fprintf(stderr, "%s", domanda.toLocal8Bit().constData());
  std::fflush(stderr);
  return leggiRiga(STDIN_FILENO, QStringLiteral("il terminale"));
}

QString parolaChiaveDaDescrittore(int fd) {
  return leggiRiga(fd, QStringLiteral("il descrittore %1").arg(fd));
}
