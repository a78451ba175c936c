#pragma once
// The words of the server's mail: what a confirmation link is for, and
// that new voice mail waits. Neither carries a message's audio.

#include "OutgoingMail.h"

namespace MailTexts {

OutgoingMail confirmation(const QString& address, const QString& key, const QString& link);

// count: the messages since the last notice (this one included); link:
// the one-click unsubscribe page.
OutgoingMail newVoiceMail(const QString& address, const QString& sender, int count,
                          const QString& unsubscribeLink);

} // namespace MailTexts
