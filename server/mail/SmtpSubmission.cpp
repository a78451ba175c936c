/*
 * Sends one composed mail through a libcurl handle made for that try alone. submit() sets the
 * handle up and blocks in curl_easy_perform, which calls back for the message bytes, for progress,
 * and to open and close sockets. The socket callbacks tell the SubmissionCancel which descriptor
 * is in use, so another thread can shut it down. The two threads share only that object, and its
 * mutex guards both the flag and the descriptor.
 */
#include "SmtpSubmission.h"

#include <cstring>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <sys/socket.h>
#include <unistd.h>

// The shutdown happens under the lock: closing() needs the same lock before the descriptor is
// closed, so the number cannot meanwhile have gone to another file. The flag is never cleared, so
// an object once cancelled also ends later tries made with it.
void SubmissionCancel::cancel()
{
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

bool SubmissionCancel::isCancelled() const
{
    std::lock_guard lock(m_mutex);
    return m_cancelled;
}

void SubmissionCancel::opened(int fd)
{
    std::lock_guard lock(m_mutex);
    m_fd = fd;
    // The cancel may have come before there was a socket, when cancel() had nothing to shut down.
    if (m_cancelled) ::shutdown(fd, SHUT_RDWR);
}

void SubmissionCancel::closing(int fd)
{
    std::lock_guard lock(m_mutex);
    // libcurl may open a second socket before it closes the first. Closing the older one must not
    // forget the newer.
    if (m_fd == fd) m_fd = -1;
}

namespace SmtpSubmission {

namespace {

// Where readMessage() stands in the message. The bytes are borrowed and must outlive the transfer.
struct Upload {
    const QByteArray* bytes;
    qsizetype sent = 0;
};

// Copies what fits and moves on. With 100 bytes left and room for 64 the calls give 64, 36 and
// then 0, which tells libcurl that the message is over.
size_t readMessage(char* buffer, size_t size, size_t count, void* userData)
{
    auto* upload = static_cast<Upload*>(userData);
    const size_t room = size * count;
    const size_t left = size_t(upload->bytes->size() - upload->sent);
    const size_t n = qMin(room, left);
    std::memcpy(buffer, upload->bytes->constData() + upload->sent, n);
    upload->sent += qsizetype(n);
    return n;
}

// libcurl calls this about once a second while it moves data; a non-zero
// answer ends the transfer.
int checkCancel(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    return static_cast<const SubmissionCancel*>(userData)->isCancelled() ? 1 : 0;
}

// Takes the place of libcurl's own socket call so that the descriptor is known before the
// connection is made. A failed socket() returns -1, which libcurl takes as a bad socket, and is
// not recorded.
curl_socket_t openSocket(void* userData, curlsocktype, curl_sockaddr* address)
{
    const curl_socket_t fd =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (fd >= 0) static_cast<SubmissionCancel*>(userData)->opened(fd);
    return fd;
}

int closeSocket(void* userData, curl_socket_t fd)
{
    // Forget the descriptor before it is closed. The other way round, cancel() could shut down a
    // new file that had been given the same number.
    static_cast<SubmissionCancel*>(userData)->closing(fd);
    return ::close(fd);
}

// call_once makes a second thread wait until the first has finished the global set-up, which has
// to come before any handle is made.
void initLibcurlOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct EasyDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

} // namespace

SubmissionResult submit(const MailSettings& settings,
                        const std::optional<SmtpCredentials>& credentials, const ComposedMail& mail,
                        SubmissionCancel& cancel)
{
    initLibcurlOnce();
    SubmissionResult result;
    std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
    if (!curl) {
        result.error = QStringLiteral("libcurl could not start a transfer");
        return result;
    }
    CURL* c = curl.get();
    const QByteArray url = settings.smtpUrl.toUtf8();
    // SMTP wants envelope addresses in angle brackets; the composed mail holds them without.
    const QByteArray from = "<" + mail.envelopeFrom + ">";
    std::unique_ptr<curl_slist, ListDeleter> recipients(
        curl_slist_append(nullptr, ("<" + mail.envelopeTo + ">").constData()));
    const QByteArray caFile = settings.caFile.toLocal8Bit();
    const QByteArray user = credentials ? credentials->user.toUtf8() : QByteArray();
    const QByteArray password = credentials ? credentials->password.toUtf8() : QByteArray();
    // libcurl keeps only pointers to the upload, the recipient list and the error buffer, so these
    // locals have to last through the transfer.
    Upload upload{&mail.message};
    char errorText[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    // Only mail: the URL is the operator's, but nothing else should ever
    // be fetched with it.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
    // Keeps libcurl from using signals for its timeouts, which do not suit a process with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_MAIL_FROM, from.constData());
    curl_easy_setopt(c, CURLOPT_MAIL_RCPT, recipients.get());
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, readMessage);
    curl_easy_setopt(c, CURLOPT_READDATA, &upload);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(mail.message.size()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(settings.submissionTimeoutMs));
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, long(settings.submissionTimeoutMs));
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, checkCancel);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &cancel);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETFUNCTION, openSocket);
    curl_easy_setopt(c, CURLOPT_OPENSOCKETDATA, &cancel);
    // A connection still open after the transfer is closed by curl_easy_cleanup as submit()
    // returns, so this callback uses `cancel` even then.
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, closeSocket);
    curl_easy_setopt(c, CURLOPT_CLOSESOCKETDATA, &cancel);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errorText);
    // smtp:// takes STARTTLS when the relay offers it; a password, though,
    // never goes over a link without TLS.
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(credentials ? CURLUSESSL_ALL : CURLUSESSL_TRY));
    if (!caFile.isEmpty()) curl_easy_setopt(c, CURLOPT_CAINFO, caFile.constData());
    if (credentials) {
        curl_easy_setopt(c, CURLOPT_USERNAME, user.constData());
        curl_easy_setopt(c, CURLOPT_PASSWORD, password.constData());
    }

    const CURLcode code = curl_easy_perform(c);
    long reply = 0;
    // The reply stays 0 when the relay never answered, as after a failed connection.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply);
    if (code == CURLE_OK) {
        result.delivered = true;
        return result;
    }
    // A 550 is permanent. A 451, or a 0 from a timeout or failed connection, leaves the mail fit
    // for another try.
    result.permanent = reply >= 500 && reply < 600;
    // The buffer starts empty and libcurl does not fill it for every error; the general text for
    // the code then stands in.
    const QString detail = errorText[0] ? QString::fromUtf8(errorText).trimmed()
                                        : QString::fromUtf8(curl_easy_strerror(code));
    result.error =
        reply ? QStringLiteral("%1 (relay's last answer %2)").arg(detail).arg(reply) : detail;
    return result;
}

} // namespace SmtpSubmission
