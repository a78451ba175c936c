/*
 * Turns failure numbers and Qt socket errors into the number and text pairs that the socket
 * control reports. A Qt error is first reduced to a classic number by fromQt(), which hands it to
 * make() for its text, so the wording of both paths comes from one table. The functions keep no
 * state. A new private link number needs its own entry in make(), brief() and
 * isPrivateLinkFailure(), as none of them derives its cases from another.
 */
#include "SocketErrors.h"

namespace socketerrors {

SocketFailure make(int number)
{
    switch (number) {
    case 10013:
        return {number, QStringLiteral("Permission denied")};
    case 10048:
        return {number, QStringLiteral("Address in use")};
    case 10049:
        return {number, QStringLiteral("Address not available from the local machine")};
    case 10050:
        return {number, QStringLiteral("Network subsystem is unavailable")};
    case 10051:
        return {number,
                QStringLiteral("The network cannot be reached from this host at this time")};
    case 10053:
        return {number, QStringLiteral("Connection is aborted due to timeout or other failure")};
    case 10054:
        return {number, QStringLiteral("The connection is reset by remote side")};
    case 10055:
        return {number, QStringLiteral("No buffer space is available")};
    case 10060:
        return {number, QStringLiteral("Connection timed out")};
    case 10061:
        return {number, QStringLiteral("Connection is forcefully rejected")};
    case 10065:
        return {number, QStringLiteral("No route to host")};
    case 11001:
        return {number, QStringLiteral("Authoritative answer: Host not found")};
    // This and the next case are the values of InvalidArgument and WrongState, written out;
    // changing those constants alone would send their failures to the default text.
    case 40018:
        return {number, QStringLiteral("Invalid argument")};
    case 40020:
        return {number, QStringLiteral("Wrong protocol or connection state for the requested "
                                       "transaction or request")};
    case CertificateChanged:
        return {number,
                QStringLiteral("Certificate changed: nothing sent (see known-servers.txt)")};
    case NotPrivate:
        return {number,
                QStringLiteral("Other side takes no private (TLS) links (see tls in server.ini)")};
    // SocketControl::connectTo() appends a colon and the key error to this text, so it ends
    // without a full stop.
    case NoKey:
        return {number, QStringLiteral("No key for private links")};
    case ClosedInHandshake:
        return {number, QStringLiteral("Server closed the link before TLS: busy? Try again later")};
    // The number is kept even without a text: make(12345) gives 12345 with "Unknown error".
    default:
        return {number, QStringLiteral("Unknown error")};
    }
}

QString brief(int number)
{
    switch (number) {
    case CertificateChanged:
        return QStringLiteral("Certificate changed: stopped");
    case NotPrivate:
        return QStringLiteral("Server takes no TLS links");
    case NoKey:
        return QStringLiteral("No key for private links");
    case ClosedInHandshake:
        return QStringLiteral("Server closed link: busy?");
    default:
        return QString();
    }
}

bool isPrivateLinkFailure(int number)
{
    // Tests the four numbers one by one, not a range, so another number above 41000 counts as an
    // ordinary failure until added here.
    return number == CertificateChanged || number == NotPrivate || number == NoKey ||
           number == ClosedInHandshake;
}

SocketFailure fromQt(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return make(10061);
    case QAbstractSocket::SocketTimeoutError:
        return make(10060);
    case QAbstractSocket::HostNotFoundError:
        return make(11001);
    case QAbstractSocket::SocketAccessError:
        return make(10013);
    case QAbstractSocket::SocketResourceError:
        return make(10055);
    case QAbstractSocket::AddressInUseError:
        return make(10048);
    case QAbstractSocket::SocketAddressNotAvailableError:
        return make(10049);
    case QAbstractSocket::NetworkError:
        return make(10051);
    case QAbstractSocket::RemoteHostClosedError:
        return make(10054);
    // Errors without a case share 10053: a failed TLS handshake on an accepted link, for example,
    // is reported as an aborted connection.
    default:
        return make(10053);
    }
}

} // namespace socketerrors
