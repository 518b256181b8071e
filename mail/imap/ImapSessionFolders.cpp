// The IMAP session's folders: the server's hierarchy delimiter and namespaces, the folder imported
// opened, and the target folder settled before the first message is imported (created when
// missing), or, in a read-only session, only judged.
#include <libetpan/libetpan.h>

#include <algorithm>

#include "mail/imap/ImapFolderName.h"
#include "mail/imap/ImapLibetpan.h"
#include "mail/imap/ImapSession.h"
#include "mail/imap/ImapStream.h"

using imapwire::kAnswerBudget;

namespace {

// A flag of a LIST answer, named without its backslash ("NonExistent").
bool listedWith(const mailimap_mbx_list_flags* flags, const char* name) {
  if (flags == nullptr || flags->mbf_oflags == nullptr) return false;
  for (clistiter* it = clist_begin(flags->mbf_oflags); it != nullptr; it = clist_next(it)) {
    const auto* flag = static_cast<const mailimap_mbx_list_oflag*>(clist_content(it));
    if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_NOINFERIORS && qstricmp(name, "Noinferiors") == 0)
      return true;
    if (flag->of_type == MAILIMAP_MBX_LIST_OFLAG_FLAG_EXT && flag->of_flag_ext != nullptr &&
        QByteArray(flag->of_flag_ext).compare(name, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

}  // namespace

// The server's hierarchy delimiter (LIST "" ""): the settings write "/" between the levels of a
// folder name, as most servers do; a server with another delimiter (Maildir++ "." in Dovecot's
// default) gets its own. Then the namespaces (RFC 2342), where the server announces them: a
// target folder named relative to the user's folders goes under the personal one's prefix.
void TImapSession::readHierarchy() {
  delimiter_ = '/';
  personalPrefix_.clear();
  namespacePrefixes_.clear();
  begin(0, kAnswerBudget);
  clist* result = nullptr;
  const int status = mailimap_list(imap_, "", "", &result);
  const imapwire::ListResultOwner owner(result);
  check(status, QStringLiteral("LIST"));
  if (result != nullptr && clist_begin(result) != nullptr) {
    const auto* root =
        static_cast<const mailimap_mailbox_list*>(clist_content(clist_begin(result)));
    if (root->mb_delimiter != 0) delimiter_ = root->mb_delimiter;
  }
  if (!Offers("NAMESPACE")) return;
  begin(0, kAnswerBudget);
  mailimap_namespace_data* data = nullptr;
  const int found = mailimap_namespace(imap_, &data);
  const imapwire::NamespaceOwner namespaces(data);
  // A refused NAMESPACE, or one that names nothing, leaves names as the settings write them.
  if (!succeeded(found, QStringLiteral("NAMESPACE")) || data == nullptr) return;
  for (const mailimap_namespace_item* item : {data->ns_personal, data->ns_other, data->ns_shared}) {
    if (item == nullptr || item->ns_data_list == nullptr) continue;
    for (clistiter* it = clist_begin(item->ns_data_list); it != nullptr; it = clist_next(it)) {
      const QByteArray prefix(
          static_cast<const mailimap_namespace_info*>(clist_content(it))->ns_prefix);
      if (item == data->ns_personal && it == clist_begin(item->ns_data_list))
        personalPrefix_ = prefix;
      if (!prefix.isEmpty()) namespacePrefixes_ << prefix;
    }
  }
}

QByteArray TImapSession::wireName(const QString& folder) const {
  QString name = folder;
  if (delimiter_ != '/') name.replace(QLatin1Char('/'), QLatin1Char(delimiter_));
  return imapFolderName(name);
}

// INBOX and what lies under it, and whatever begins with a namespace's prefix, is named in full.
bool TImapSession::absolute(const QByteArray& name) const {
  const QByteArray inbox = "INBOX";
  if (name.left(inbox.size()).compare(inbox, Qt::CaseInsensitive) == 0 &&
      (name.size() == inbox.size() || name.at(inbox.size()) == delimiter_))
    return true;
  for (const QByteArray& prefix : namespacePrefixes_) {
    if (name.startsWith(prefix) || name + delimiter_ == prefix) return true;
  }
  return false;
}

QByteArray TImapSession::targetWireName() const {
  const QByteArray name = wireName(settings_.targetFolder);
  return personalPrefix_.isEmpty() || absolute(name) ? name : personalPrefix_ + name;
}

QString TImapSession::plainName(const QByteArray& wire) const {
  return imapFolderNameText(wire).value_or(QString::fromLatin1(wire));
}

// SELECT when messages are to be moved or deleted, EXAMINE (read-only) when they stay or nothing
// may change.
void TImapSession::select() {
  const QByteArray name = wireName(settings_.folder);
  const bool readOnly = settings_.readOnly || settings_.afterImport == AfterImport::Keep;
  begin(0, kAnswerBudget);
  const int result = readOnly ? mailimap_examine(imap_, name.constData())
                              : mailimap_select(imap_, name.constData());
  if (!succeeded(result, readOnly ? QStringLiteral("EXAMINE") : QStringLiteral("SELECT")))
    throw EMailboxError(QStringLiteral("The mail server %1 cannot open the folder %2: %3")
                            .arg(where(), settings_.folder, lastReply_));
}

// The folder as the server lists it: the name itself, else the one folder beside it whose name
// differs only in case (a server whose names ignore case refuses to create it again). LIST
// patterns treat "%" and "*" as wildcards: only names compared here count.
std::optional<TImapSession::Listed> TImapSession::findFolder(const QByteArray& name) {
  const qsizetype level = name.lastIndexOf(delimiter_);
  const QByteArray siblings = (level < 0 ? QByteArray() : name.left(level + 1)) + '%';
  for (const QByteArray& pattern : {name, siblings}) {
    begin(0, kAnswerBudget);
    clist* result = nullptr;
    const int status = mailimap_list(imap_, "", pattern.constData(), &result);
    const imapwire::ListResultOwner owner(result);
    check(status, QStringLiteral("LIST"));
    QList<Listed> alike;
    for (clistiter* it = result ? clist_begin(result) : nullptr; it != nullptr;
         it = clist_next(it)) {
      const auto* folder = static_cast<const mailimap_mailbox_list*>(clist_content(it));
      const mailimap_mbx_list_flags* flags = folder->mb_flag;
      Listed listed{QByteArray(folder->mb_name), true, !listedWith(flags, "Noinferiors")};
      listed.selectable = !listedWith(flags, "NonExistent") &&
                          !(flags != nullptr && flags->mbf_type == MAILIMAP_MBX_LIST_FLAGS_SFLAG &&
                            flags->mbf_sflag == MAILIMAP_MBX_LIST_SFLAG_NOSELECT);
      if (listed.name == name) return listed;
      if (listed.name.compare(name, Qt::CaseInsensitive) == 0 &&
          std::none_of(alike.begin(), alike.end(),
                       [&](const Listed& seen) { return seen.name == listed.name; }))
        alike << listed;
    }
    if (alike.size() == 1) return alike.first();
  }
  return std::nullopt;
}

// Before the first message is imported: the target folder is there to take messages, or is
// created now; a read-only session only says which, or why it could not be used. A name no
// server takes, a refused CREATE, stop the session here, before anything is imported.
void TImapSession::settleTarget() {
  target_ = {};
  targetWireName_.clear();
  if (settings_.afterImport != AfterImport::Move) return;
  const QByteArray name = targetWireName();
  target_.name = plainName(name);
  QString problem;
  const QList<QByteArray> levels = name.split(delimiter_);
  if (name.contains('%') || name.contains('*'))
    problem = QStringLiteral("\"%\" and \"*\" are not allowed in a folder name");
  else if (std::any_of(levels.begin(), levels.end(),
                       [](const QByteArray& l) { return l.isEmpty(); }))
    problem = QStringLiteral("a level of the name is empty");
  std::optional<Listed> listed;
  if (problem.isEmpty()) listed = findFolder(name);
  if (listed && listed->selectable) {
    target_.state = TargetFolder::State::Present;
    target_.name = plainName(listed->name);
    targetWireName_ = listed->name;
    return;
  }
  if (settings_.readOnly) {
    if (problem.isEmpty()) problem = whyNotCreatable(name);
    target_.state =
        problem.isEmpty() ? TargetFolder::State::Missing : TargetFolder::State::Unusable;
    target_.reason = !problem.isEmpty() ? problem
                     : listed           ? QStringLiteral("listed only as a level of the hierarchy")
                                        : QString();
    return;
  }
  if (!problem.isEmpty()) {
    target_.state = TargetFolder::State::Unusable;
    target_.reason = problem;
    throw EMailboxError(QStringLiteral("The folder %1 cannot be made on the mail server %2: %3")
                            .arg(target_.name, where(), problem));
  }
  const bool created = createFolder(name);
  target_.state = created ? TargetFolder::State::Created : TargetFolder::State::Present;
  target_.name = plainName(targetWireName_);
  // Named as the settings write it, unless the namespace put it elsewhere.
  if (created && settings_.onFolderCreated)
    settings_.onFolderCreated(name == wireName(settings_.targetFolder) ? settings_.targetFolder
                                                                       : target_.name);
}

// What the server shows about creating a folder without creating it: the nearest folder above
// it may not hold folders (\Noinferiors), or, where the server has ACL (RFC 4314), the account
// lacks the right to create folders there ("k"; "c" in the older RFC 2086). Empty when nothing
// forbids it (a folder at the top level has nothing above it to ask).
QString TImapSession::whyNotCreatable(const QByteArray& name) {
  QByteArray above = name;
  for (qsizetype level = above.lastIndexOf(delimiter_); level > 0;
       level = above.lastIndexOf(delimiter_)) {
    above.truncate(level);
    const std::optional<Listed> listed = findFolder(above);
    if (!listed) continue;
    if (!listed->inferiors)
      return QStringLiteral("the folder %1 above it cannot hold folders (\\Noinferiors)")
          .arg(plainName(listed->name));
    if (!Offers("ACL")) return {};
    begin(0, kAnswerBudget);
    mailimap_acl_myrights_data* data = nullptr;
    // libetpan sends MYRIGHTS only from the authenticated state, while RFC 4314 allows it with a
    // folder selected too: the state it checks is lent for the call.
    const int state = imap_->imap_state;
    imap_->imap_state = MAILIMAP_STATE_AUTHENTICATED;
    const int status = mailimap_acl_myrights(imap_, listed->name.constData(), &data);
    imap_->imap_state = state;
    const imapwire::MyRightsOwner owner(data);
    if (!succeeded(status, QStringLiteral("MYRIGHTS")) || data == nullptr ||
        data->rights == nullptr)
      return {};
    const QByteArray rights(data->rights);
    if (rights.contains('k') || rights.contains('c')) return {};
    return QStringLiteral("the account may not create folders in %1 (its rights there: \"%2\")")
        .arg(plainName(listed->name), QString::fromLatin1(rights));
  }
  return {};
}

// CREATE; true when the folder was made, false when the server refused because it is there
// already ([ALREADYEXISTS], RFC 5530; or made meanwhile by another client), which a LIST then
// finds under the name it gives. A refusal for any other reason raises.
bool TImapSession::createFolder(const QByteArray& name) {
  const QString command = QStringLiteral("CREATE %1").arg(plainName(name));
  if (simpleCommand("CREATE " + imapwire::astring(name), command)) {
    targetWireName_ = name;
    return true;
  }
  const QString reason = lastReply_;
  if (const std::optional<Listed> listed = findFolder(name); listed && listed->selectable) {
    targetWireName_ = listed->name;
    return false;
  }
  target_.state = TargetFolder::State::Unusable;
  target_.reason = reason;
  throw refusal(command, reason);
}
