#include "PrivateNetwork.h"

#include <QFile>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The kernel's struct in6_ifreq (linux/ipv6.h clashes with netinet/in.h).
struct AddressRequest {
    in6_addr address;
    quint32 prefixLength;
    int interfaceIndex;
};

QString systemError(const char* what)
{
    return QStringLiteral("%1: %2").arg(QLatin1String(what),
                                        QString::fromLocal8Bit(strerror(errno)));
}

bool writeFile(const char* path, const QByteArray& text)
{
    QFile file(QString::fromLatin1(path));
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Keeps the process's own user and group inside the namespace, so that the
// files it makes are its own.
QString mapIdentity(uid_t uid, gid_t gid)
{
    if (!writeFile("/proc/self/setgroups", "deny") ||
        !writeFile("/proc/self/uid_map",
                   QByteArray::number(uid) + " " + QByteArray::number(uid) + " 1") ||
        !writeFile("/proc/self/gid_map",
                   QByteArray::number(gid) + " " + QByteArray::number(gid) + " 1"))
        return QStringLiteral("cannot map the user into the namespace");
    return {};
}

QString loopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP;
    ok = ok && ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    const QString why = ok ? QString() : systemError("cannot bring the loopback up");
    ::close(fd);
    return why;
}

QString addToLoopback(const QString& address)
{
    AddressRequest request{};
    if (::inet_pton(AF_INET6, address.toLatin1().constData(), &request.address) != 1)
        return QStringLiteral("not an IPv6 address: %1").arg(address);
    request.prefixLength = 128;
    request.interfaceIndex = int(::if_nametoindex("lo"));
    const int fd = ::socket(AF_INET6, SOCK_DGRAM, 0);
    const bool ok = ::ioctl(fd, SIOCSIFADDR, &request) == 0;
    const QString why = ok ? QString() : systemError("cannot add an address to the loopback");
    ::close(fd);
    return why;
}

} // namespace

QString PrivateNetwork::enter(const QStringList& ipv6Addresses)
{
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return systemError("no network namespace of its own (user namespaces not allowed?)");
    QString why = mapIdentity(uid, gid);
    if (why.isEmpty()) why = loopbackUp();
    for (const QString& address : ipv6Addresses)
        if (why.isEmpty()) why = addToLoopback(address);
    return why;
}
