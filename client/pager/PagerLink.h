#pragma once
// The pager's network side, on three elements of the pager window's socket
// array: the lookup link (asks the voice-mail server where the paged user
// is, then carries the page there), the incoming link (takes each accepted
// connection; also carries the pager-off notice to the server) and the
// listener on the pager port. Which step an event performs follows the
// pager state; each link's events act only on that link's own operation, so
// an event of one link never ends or steals the operation of another.

#include <QString>
#include <QtGlobal>

class FrmPager;
class SocketControl;

class PagerLink {
public:
    static constexpr int LookupLink = 253;
    static constexpr int IncomingLink = 254;
    static constexpr int Listener = 255;

    // Ticks before the lookup connection is given up (the 14th tick).
    static constexpr quint8 ConnectTicks = 15;
    // Ticks (10 s) an accepted connection may stay silent before it is dropped.
    static constexpr quint8 ReceiveTicks = 20;
    // Ticks (5 s) the pager-off notice may take before the pager is left
    // without it: the server forgets a stale pager at the next login.
    static constexpr quint8 LeaveTicks = 10;
    // Every page received stays in the list. This bound is only there so a
    // flood from the pager port cannot take all memory: a page's two rows
    // hold at most 2 x 1 KiB characters, so the list stays below about
    // 45 MB at worst (a few MB for pages of ordinary length). Past it the
    // oldest pages make room.
    static constexpr int MaxListedPages = 10000;
    // Longest sender taken into the address box from a page.
    static constexpr int MaxAddressLength = 255;

    explicit PagerLink(FrmPager& w) : w(w) {}

    // Started by the user.
    void pageNow();
    void turnPagerOff();
    void voiceMailProgram();

    // Window load and unload.
    void startListener();
    void closeAll();

    // Steps of the 500 ms tick.
    void lookupTimeout();
    void receiveTimeout();
    void leaveTimeout();

    // Socket events.
    void onConnectionRequest(int index, qint32 requestId);
    void onConnect(int index);
    void onData(int index);
    void onClose(int index);
    // number and description: a private link's failure is shown as it is.
    void onError(int index, int number = 0, const QString& description = QString());

    // Marks on the "Message From:" line of a page that cannot vouch for its
    // sender: it came on a plain link to a pager with private links on, with
    // a key other than the one first seen for that address, or with a
    // sender that is no plain address (it may only look like a known one).
    // A notice that does not come with the server's pinned key gets PlainMark.
    static inline const QString PlainMark = QStringLiteral(" [plain link: sender not verified]");
    static inline const QString ChangedKeyMark =
        QStringLiteral(" [WARNING: not the key first seen for this address]");
    // Status when Page Now finds text the wire cannot carry.
    static inline const QString CannotCarryStatus =
        QStringLiteral("Not sent: only Western European letters and signs can be paged");
    static inline const QString NotAnAddressMark =
        QStringLiteral(" [WARNING: sender is not a plain address]");

private:
    SocketControl& element(int index);
    void enableLeaving();
    // Turn Pager Off or VoiceMail Program, once the notice has gone or
    // could not go.
    void finishLeaving();
    void incomingMessage(int index, const QString& s);
    void showPage(const QString& s, const QString& mark);
    void notifyDesktop(const QString& s, const QString& mark);
    // The mark a page gets on this pager; sender empty for a page without one.
    QString senderMark(const QString& sender, const SocketControl& link);
    // The mark a notice gets: none only from the server's pinned key.
    QString noticeMark(const SocketControl& link) const;
    void lookupReply(int index, const QString& s);
    void letPendingRun();

    FrmPager& w;
    // Counts each new use of the incoming link (an accept, the pager-off
    // connect): a handler that let events run sees whether its link was
    // taken over meanwhile.
    quint64 m_incomingUse = 0;
    // The destination and text of the page under way, as they were when
    // Page Now was pressed: a page received meanwhile puts its sender into
    // the address box, and the page must not follow it there.
    QString m_pageTo;
    QString m_pageText;
    // Depth of our own points that let events run; nested points are
    // skipped, so a flood of connections cannot nest handlers without bound.
    int m_pumpDepth = 0;
};
