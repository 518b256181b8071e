#include "mail/Mailbox.h"

TMailbox::~TMailbox() = default;
