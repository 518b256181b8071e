/*
 * Turns settings text into an ordered list of sections with their entries, and back. Parse splits
 * the text into lines, classifies each one and keeps only headers and keys, so comments and
 * unreadable lines do not come back from ToText. Look-ups compare names without regard to case and
 * take the first match, and WriteString changes only the lists in memory. checkIniEntry runs
 * before that change and refuses names that a later Parse would read differently.
 */
#include "platform/SettingsText.h"

#include "platform/Errors.h"

namespace {

bool isBlankOrControl(QChar c) {
  return c.unicode() <= u' ';
}

QString stripped(QStringView text) {
  qsizetype begin = 0;
  qsizetype end = text.size();
  while (begin < end && isBlankOrControl(text.at(begin))) ++begin;
  while (end > begin && isBlankOrControl(text.at(end - 1))) --end;
  return text.mid(begin, end - begin).toString();
}

// Const and non-const lookups share one body.
template <typename Sections>
auto* findSection(Sections& sections, const QString& name) {
  for (auto& section : sections)
    if (sameIniName(section.name, name)) return &section;
  // A null of the same pointer type as the return above, const or not, since the deduced return
  // type must agree in both.
  return static_cast<decltype(&sections.front())>(nullptr);
}

template <typename SectionType>
auto* findEntry(SectionType& section, const QString& key) {
  for (auto& entry : section.entries)
    if (sameIniName(entry.key, key)) return &entry;
  return static_cast<decltype(&section.entries.front())>(nullptr);
}

}  // namespace

// The header test comes before the search for "=", so "[a=b]" is a section named "a=b". Only the
// first "=" separates: "a=b=c" is key "a" with value "b=c".
IniLine classifyIniLine(const QString& line) {
  const QString text = stripped(line);
  IniLine result;
  if (text.isEmpty() || text.startsWith(u';')) return result;
  if (text.size() >= 2 && text.startsWith(u'[') && text.endsWith(u']')) {
    result.kind = IniLine::Kind::Section;
    result.name = stripped(QStringView(text).mid(1, text.size() - 2));
    return result;
  }
  const qsizetype equals = text.indexOf(u'=');
  if (equals < 0) return result;  // neither header nor key: nothing to read
  result.name = stripped(QStringView(text).left(equals));
  if (result.name.isEmpty()) return result;
  result.kind = IniLine::Kind::Key;
  result.value = stripped(QStringView(text).mid(equals + 1));
  return result;
}

QStringList splitIniLines(const QString& text) {
  QStringList lines;
  qsizetype start = 0;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text.at(i);
    if (c != u'\r' && c != u'\n') continue;
    lines.append(text.mid(start, i - start));
    if (c == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n') ++i;  // CR LF is one end
    start = i + 1;
  }
  // A final line end adds no empty line: "a", LF, "b" gives two lines with or without an LF after
  // "b".
  if (start < text.size()) lines.append(text.mid(start));
  return lines;
}

bool sameIniName(const QString& a, const QString& b) {
  return a.compare(b, Qt::CaseInsensitive) == 0;
}

void checkIniEntry(const QString& section, const QString& key, const QString& value) {
  const auto hasLineBreak = [](const QString& s) { return s.contains(u'\r') || s.contains(u'\n'); };
  // A key "a=b" would read back as "a", ";a" as a comment, and "[a" with the value "1]" as a
  // section header "a=1".
  const bool keyReadsBack = !key.isEmpty() && stripped(key) == key && !key.contains(u'=') &&
                            !key.startsWith(u';') && !key.startsWith(u'[');
  const bool sectionReadsBack = stripped(section) == section;
  if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value) || !keyReadsBack ||
      !sectionReadsBack)
    throw Exception(QStringLiteral("Invalid initialisation-file entry [%1] %2").arg(section, key));
}

TSettingsText TSettingsText::Parse(const QString& text) {
  TSettingsText result;
  Section* current = nullptr;  // null before the first section and inside a repeated one
  for (const QString& line : splitIniLines(text)) {
    const IniLine parsed = classifyIniLine(line);
    if (parsed.kind == IniLine::Kind::Section) {
      if (findSection(result.sections_, parsed.name) != nullptr) {
        // Keys under a repeated header are skipped, not merged: the first section of a name
        // counts.
        current = nullptr;
      } else {
        result.sections_.push_back(Section{parsed.name, {}});
        // push_back may move the sections in memory, so the pointer is taken from the list anew.
        current = &result.sections_.back();
      }
    } else if (parsed.kind == IniLine::Kind::Key && current != nullptr) {
      current->entries.push_back(Entry{parsed.name, parsed.value});
    }
  }
  return result;
}

QStringList TSettingsText::Sections() const {
  QStringList names;
  for (const Section& section : sections_) names.append(section.name);
  return names;
}

bool TSettingsText::HasSection(const QString& section) const {
  return findSection(sections_, section) != nullptr;
}

bool TSettingsText::HasKey(const QString& section, const QString& key) const {
  const Section* found = findSection(sections_, section);
  return found != nullptr && findEntry(*found, key) != nullptr;
}

QString TSettingsText::ReadString(const QString& section, const QString& key,
                                  const QString& def) const {
  const Section* found = findSection(sections_, section);
  const Entry* entry = found != nullptr ? findEntry(*found, key) : nullptr;
  return entry != nullptr ? entry->value : def;
}

void TSettingsText::WriteString(const QString& section, const QString& key, const QString& value) {
  // Checked first, so a refused entry leaves no empty section behind.
  checkIniEntry(section, key, value);
  Section* target = findSection(sections_, section);
  if (target == nullptr) {
    sections_.push_back(Section{section, {}});
    target = &sections_.back();
  }
  if (Entry* entry = findEntry(*target, key)) {
    // The entry keeps its place and the spelling of its key.
    entry->value = value;
  } else {
    target->entries.push_back(Entry{key, value});
  }
}

QString TSettingsText::ToText() const {
  const QString crlf = QStringLiteral("\r\n");
  QString text;
  for (const Section& section : sections_) {
    text += u'[' + section.name + u']' + crlf;
    for (const Entry& entry : section.entries) text += entry.key + u'=' + entry.value + crlf;
    // A blank line closes each section, the last one included; Parse skips it.
    text += crlf;
  }
  return text;
}
