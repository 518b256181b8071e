#pragma once
// Initialisation-file text held in memory (a user's settings text, one section per company),
// read by these rules:
// - lines end with CR LF, a lone LF or a lone CR (LF followed by CR leaves an empty line);
// - each line is stripped of leading and trailing blanks and control characters; empty lines
//   and lines beginning with ";" are skipped;
// - "[name]" opens a section (name stripped again); inside a section, key "=" value sets a key,
//   blanks around the first "=" dropped; key lines before the first section are ignored;
// - a section header repeating an earlier name is ignored together with its key lines;
// - section and key names compare without regard to case; the first of two equal keys counts.
#include <QString>
#include <QStringList>
#include <vector>

// One line of initialisation-file text, classified by the rules above.
struct IniLine {
  enum class Kind { Skip, Section, Key };
  Kind kind = Kind::Skip;
  QString name;   // section or key name
  QString value;  // key value
};
IniLine classifyIniLine(const QString& line);
// The lines of a text, split at CR LF, LF and CR.
QStringList splitIniLines(const QString& text);
// Section and key names compare without regard to case.
bool sameIniName(const QString& a, const QString& b);
// Raises Exception when a section, key or value cannot be written as one line that reads back
// as the same entry (line breaks, an empty key, "=" in a key...).
void checkIniEntry(const QString& section, const QString& key, const QString& value);

class TSettingsText {
 public:
  static TSettingsText Parse(const QString& text);

  // Section names in text order (repeated sections left out).
  QStringList Sections() const;
  bool HasSection(const QString& section) const;
  bool HasKey(const QString& section, const QString& key) const;
  // The value of key in section, or def when the section or the key is missing; a key present
  // with an empty value gives the empty text.
  QString ReadString(const QString& section, const QString& key, const QString& def) const;
  // Sets key in section: a missing section is added after the last one, a missing key at the
  // end of its section; an existing key keeps its place. Raises Exception for entries that
  // would not read back the same (see checkIniEntry).
  void WriteString(const QString& section, const QString& key, const QString& value);
  // Every section in order: "[name]", its key lines as key "=" value, then an empty line;
  // every line, the last one included, ends with CR LF.
  QString ToText() const;

 private:
  struct Entry {
    QString key;
    QString value;
  };
  struct Section {
    QString name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections_;
};
