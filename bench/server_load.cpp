// Load on the reference server over loopback, from one process: 1,000 idle
// logged-in links (memory per link, and a normal client served beside them),
// then logins per second with their reply latency, then uploads of 165 KB
// per second, checking afterwards that every acknowledged message is stored.
// The hostile phase (h, on a server of its own) runs 1,000 hostile links
// (tricklers, non-readers, silent links, garbage) beside 100 normal clients.
// The ten-thousand phase (t, on a server of its own with its link caps
// raised) holds 10,000 idle logged-in links from 127.0.3.x, serves a normal
// client beside them and measures logins per second beside them.
// Bounded in count and time; prints markdown table rows.
//
//   server_load PORT SERVER_PID [PHASES [LABEL]]
//   PHASES: any of i, l, u, h, t (default ilu); LABEL names the rows in place
//   of "server" (the store engines are compared under one label each).

#include "load/LoadLoop.h"
#include "load/Replies.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {
constexpr int IdleLinks = 1000;
constexpr int ManyIdleLinks = 10000;
constexpr int LinksPerSourceAddress = 500;
constexpr int LoginSlots = 1000;
constexpr int Logins = 10000;
constexpr int UploadSlots = 200;
constexpr int Uploads = 2000;
constexpr int Recipients = 100;
constexpr int MessageBytes = 165 * 1024;
constexpr double PhaseSeconds = 120;

uint16_t g_port = 0;
int g_pid = 0;
std::string g_label = "server";

std::string addressOf(const char* kind, int n)
{
    return std::string(kind) + std::to_string(n) + "@bench.example.org";
}

// A field of the server's /proc status in KiB: VmRSS now, VmHWM its peak.
long statusKiB(const char* field = "VmRSS:")
{
    std::ifstream status("/proc/" + std::to_string(g_pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

long rssKiB()
{
    return statusKiB();
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty()) return -1;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void row(const std::string& what, const std::string& value, const std::string& goal, bool ok)
{
    // Rows without a goal only say when their run went wrong.
    const char* result =
        goal == "reported" ? (ok ? "-" : "run failed") : (ok ? "holds" : "does not hold");
    const std::string named = what.rfind("server", 0) == 0 ? g_label + what.substr(6) : what;
    std::printf("| %s | %s | - | - | %s | %s |\n", named.c_str(), value.c_str(), goal.c_str(),
                result);
}

std::string fmt(const char* format, double a, double b = 0)
{
    char out[128];
    std::snprintf(out, sizeof out, format, a, b);
    return out;
}

// Logs `address` in on a new link; `then` runs with the count of listed
// messages (or a negative value when refused or lost).
void logIn(LoadLoop& loop, const std::string& address, const char* from,
           std::function<void(Link&, int)> then)
{
    Link* link = loop.open(from);
    if (!link) {
        static Link none;
        then(none, -3);
        return;
    }
    link->onConnected = [&loop, address](Link& l) {
        l.mark = nowSeconds();
        loop.send(l, "L" + address);
    };
    link->onData = [then](Link& l) {
        const int count = replies::loginReplyCount(l.in);
        if (count == -1) return;
        l.in.clear();
        l.onData = nullptr;
        l.onClosed = nullptr;
        then(l, count);
    };
    link->onClosed = [then](Link& l) { then(l, -3); };
}

// Sends one message on a logged-in link; `then` runs with whether it was
// acknowledged.
void upload(LoadLoop& loop, Link& link, const std::string& recipient, const std::string& body,
            std::function<void(Link&, bool)> then)
{
    link.step = 0;
    link.mark = nowSeconds();
    link.onData = [&loop, &body, then](Link& l) {
        static const std::string Stored = "Message stored";
        if (l.step == 0 || l.step == 1) {
            const char want = l.step == 0 ? 'G' : 'g';
            if (l.in[0] != want) {
                l.onData = nullptr;
                then(l, false);
                return;
            }
            l.in.erase(0, 1);
            loop.send(l, l.step == 0 ? replies::int32(static_cast<int>(body.size())) : body);
            ++l.step;
            return;
        }
        if (l.in.size() < Stored.size()) return;
        const bool ok = l.in.compare(0, Stored.size(), Stored) == 0;
        l.in.erase(0, Stored.size());
        then(l, ok);
    };
    link.onClosed = [then](Link& l) { then(l, false); };
    loop.send(link, "S" + recipient);
}

// Source address of idle link `n` when the links are spread over loopback
// addresses (`block` > 0), or none (127.0.0.1).
std::string spreadAddress(int block, int n)
{
    if (block == 0) return {};
    return "127.0." + std::to_string(block) + "." + std::to_string(1 + n / LinksPerSourceAddress);
}

const char* orNull(const std::string& s)
{
    return s.empty() ? nullptr : s.c_str();
}

// Logs `count` idle links in on `loop` (left open for the caller) and
// reports memory per link; returns how many logged in.
int holdIdleLinks(LoadLoop& loop, int count, int block)
{
    const long before = rssKiB();
    int loggedIn = 0, lost = 0;
    // A thousand handshakes at a time: the listen backlog is capped by the system.
    int started = 0;
    std::function<void()> next = [&] {
        if (started >= count) return;
        const int n = started++;
        Link* link = loop.open(orNull(spreadAddress(block, n)));
        if (!link) {
            ++lost;
            next();
            return;
        }
        const std::string address = addressOf("idle", n);
        link->onConnected = [&loop, address](Link& l) { loop.send(l, "L" + address); };
        link->onData = [&](Link& l) {
            const int listed = replies::loginReplyCount(l.in);
            if (listed == -1) return;
            l.in.clear();
            l.onData = nullptr;
            l.onClosed = nullptr;
            if (listed >= 0)
                ++loggedIn;
            else
                ++lost;
            next();
        };
        link->onClosed = [&](Link&) {
            ++lost;
            next();
        };
    };
    for (int i = 0; i < std::min(count, LoginSlots); ++i)
        next();
    const double t0 = nowSeconds();
    loop.run([&] { return loggedIn + lost == count; }, t0 + PhaseSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const long after = rssKiB();
    row(fmt("server: %.0f idle logged-in links, memory per link (KiB, RSS delta / links)",
            loggedIn),
        fmt("%.1f", static_cast<double>(after - before) / std::max(1, loggedIn)), "reported",
        loggedIn == count);
    return loggedIn;
}

// A normal client beside the idle links: logs in and sends a message to
// itself. Both must be served within `goalMs` when given.
void normalClientBeside(LoadLoop& loop, int idle, int wanted, const std::string& body,
                        const char* from, double goalMs)
{
    double loginMs = -1, uploadMs = -1;
    bool done = false, ok = false;
    const std::string self = addressOf("normal", 0);
    Link* link = loop.open(from);
    if (link) {
        link->onConnected = [&](Link& l) {
            l.mark = nowSeconds();
            loop.send(l, "L" + self);
        };
        link->onData = [&](Link& l) {
            const int count = replies::loginReplyCount(l.in);
            if (count == -1) return;
            l.in.clear();
            if (count < 0) {
                done = true;
                return;
            }
            loginMs = (nowSeconds() - l.mark) * 1000;
            upload(loop, l, self, body, [&](Link& u, bool acked) {
                uploadMs = (nowSeconds() - u.mark) * 1000;
                ok = acked;
                done = true;
                loop.close(u);
            });
        };
        link->onClosed = [&](Link&) { done = true; };
        loop.run([&] { return done; }, nowSeconds() + 30);
    }
    const bool served = ok && idle == wanted;
    const bool inTime = goalMs <= 0 || (loginMs < goalMs && uploadMs < goalMs);
    row(fmt("server: a normal client beside %.0f idle links (login reply ms / 165 KB upload ms)",
            idle),
        fmt("%.0f / %.0f", loginMs, uploadMs),
        goalMs > 0 ? fmt("each < %.0f ms", goalMs) : "served", served && inTime);
}

void idlePhase(const std::string& body)
{
    LoadLoop loop(g_port);
    const int idle = holdIdleLinks(loop, IdleLinks, 0);
    normalClientBeside(loop, idle, IdleLinks, body, nullptr, 0);
}

// Logins at `LoginSlots` at a time from loopback block `block` (0: 127.0.0.1);
// `beside` names the load already on the server for the row.
void loginPhase(int block = 0, const std::string& beside = {})
{
    LoadLoop loop(g_port);
    int started = 0, finished = 0, lost = 0;
    std::vector<double> latency;
    latency.reserve(Logins);
    std::function<void()> next = [&] {
        if (started >= Logins) return;
        const int n = started++;
        logIn(loop, addressOf("idle", n % IdleLinks), orNull(spreadAddress(block, n % LoginSlots)),
              [&](Link& l, int count) {
                  ++finished;
                  if (count >= 0)
                      latency.push_back((nowSeconds() - l.mark) * 1000);
                  else
                      ++lost;
                  if (count != -3) loop.close(l);
                  next();
              });
    };
    const double t0 = nowSeconds();
    for (int i = 0; i < LoginSlots; ++i)
        next();
    loop.run([&] { return finished == Logins; }, t0 + PhaseSeconds);
    const double rate = static_cast<double>(latency.size()) / (nowSeconds() - t0);
    row(fmt("server: logins per second (%.0f links at a time, %.0f logins, ", LoginSlots,
            static_cast<double>(latency.size())) +
            std::to_string(lost) + " lost" + beside + ")",
        fmt("%.0f", rate), ">= 2,000/s, none lost", rate >= 2000 && lost == 0);
    row("server: login reply latency under that load" + beside + ", p50 / p99 (ms)",
        fmt("%.0f / %.0f", percentile(latency, 0.5), percentile(latency, 0.99)), "reported",
        lost == 0);
}

// Logs every recipient in once; returns the total of messages listed.
long listRecipients(int* failed)
{
    LoadLoop loop(g_port);
    long total = 0;
    int answered = 0;
    for (int i = 0; i < Recipients; ++i)
        logIn(loop, addressOf("rcpt", i), nullptr, [&](Link& l, int count) {
            ++answered;
            if (count >= 0) {
                total += count;
                loop.close(l);
            } else {
                ++*failed;
            }
        });
    loop.run([&] { return answered == Recipients; }, nowSeconds() + 30);
    return total;
}

void uploadPhase(const std::string& body)
{
    int failed = 0;
    const long storedBefore = listRecipients(&failed); // also creates the mailboxes
    LoadLoop loop(g_port);
    int started = 0, acked = 0, refused = 0, finished = 0;
    std::vector<double> latency;
    std::function<void(Link&)> next = [&](Link& l) {
        if (started >= Uploads) {
            loop.close(l);
            return;
        }
        const int n = started++;
        upload(loop, l, addressOf("rcpt", n % Recipients), body, [&](Link& u, bool ok) {
            ++finished;
            if (ok) {
                ++acked;
                latency.push_back((nowSeconds() - u.mark) * 1000);
                next(u);
            } else {
                ++refused;
                u.onData = nullptr;
                u.onClosed = nullptr;
            }
        });
    };
    const double t0 = nowSeconds();
    for (int i = 0; i < UploadSlots; ++i)
        logIn(loop, addressOf("sender", i), nullptr, [&](Link& l, int count) {
            if (count >= 0) next(l);
        });
    loop.run([&] { return finished == Uploads; }, t0 + PhaseSeconds);
    const double rate = static_cast<double>(acked) / (nowSeconds() - t0);
    const long stored = listRecipients(&failed) - storedBefore;
    row(fmt("server: 165 KB uploads per second (%.0f links at a time, %.0f uploads)", UploadSlots,
            Uploads),
        fmt("%.0f", rate), ">= 200/s", rate >= 200);
    row("server: upload latency, p50 / p99 (ms, from the send request to the acknowledgment)",
        fmt("%.0f / %.0f", percentile(latency, 0.5), percentile(latency, 0.99)), "reported", true);
    char counts[96];
    std::snprintf(counts, sizeof counts, "%d / %ld / %d", acked, stored, Uploads);
    row("server: uploads acknowledged / stored / attempted", counts, "nothing lost",
        acked == Uploads && stored == acked && failed == 0);
}
// 10,000 idle links from 127.0.3.x; the normal client from 127.0.4.1, the
// logins beside them from 127.0.5.x.
void manyPhase(const std::string& body)
{
    LoadLoop loop(g_port);
    const int idle = holdIdleLinks(loop, ManyIdleLinks, 3);
    normalClientBeside(loop, idle, ManyIdleLinks, body, "127.0.4.1", 200);
    loginPhase(5, fmt(", beside %.0f idle links", idle));
    row(fmt("server: idle links still open after the logins beside them (of %.0f)", idle),
        std::to_string(loop.openLinks()), "all", static_cast<int>(loop.openLinks()) == idle);
}

constexpr int HostileLinks = 1000;
constexpr int NormalClients = 100;
constexpr int LargestMessage = 8 * 1024 * 1024;
constexpr double HostileSeconds = 45; // past the server's 30 s stall time

// 50 links per loopback address, the server's default cap per address.
std::string loopbackAddress(int block, int n)
{
    return "127.0." + std::to_string(block) + "." + std::to_string(1 + n / 50);
}

void hostilePhase(const std::string& body)
{
    LoadLoop loop(g_port);
    const std::string victim = addressOf("victim", 0);
    const std::string large(LargestMessage, 'v');
    // The victim's mailbox holds an 8 MB message for the non-readers to ask for.
    std::string line;
    bool ready = false;
    logIn(loop, victim, nullptr, [&](Link& l, int count) {
        if (count < 0) {
            ready = true;
            return;
        }
        upload(loop, l, victim, large, [&](Link& u, bool acked) {
            loop.close(u);
            if (!acked) {
                ready = true;
                return;
            }
            Link* v = loop.open();
            if (!v) {
                ready = true;
                return;
            }
            v->onConnected = [&loop, &victim](Link& c) { loop.send(c, "L" + victim); };
            v->onData = [&](Link& c) {
                if (replies::loginReplyCount(c.in) == -1) return;
                // The lead field, then the message's line.
                const auto lf = c.in.find('\n');
                if (c.in.size() > 9 && lf != std::string::npos) line = c.in.substr(9, lf - 8);
                ready = true;
                loop.close(c);
            };
            v->onClosed = [&](Link&) { ready = true; };
        });
    });
    loop.run([&] { return ready; }, nowSeconds() + 60);

    enum Kind { Trickler, NonReader, Silent, Garbage };
    std::vector<Link*> hostile;
    int lostAtOnce = 0;
    for (int i = 0; i < HostileLinks; ++i) {
        const Kind kind = static_cast<Kind>(i % 4);
        const std::string from = loopbackAddress(1, i);
        Link* l = loop.open(from.c_str(), kind == NonReader ? 4096 : 0);
        if (!l) {
            ++lostAtOnce;
            continue;
        }
        l->step = kind;
        l->onConnected = [&loop, &victim, kind, i](Link& c) {
            if (kind == Trickler) loop.send(c, "L" + addressOf("trickler", i));
            if (kind == NonReader) loop.send(c, "L" + victim);
            if (kind == Garbage) loop.send(c, std::string(4096, '\xff'));
        };
        l->onData = [&loop, &victim, &line, kind](Link& c) {
            if (kind == Trickler) {
                // Login reply, then "G", then "g": from then on a byte a second.
                if (c.id == 0 && replies::loginReplyCount(c.in) >= 0) {
                    c.in.clear();
                    c.id = 1;
                    loop.send(c, "S" + victim);
                } else if (c.id == 1 && !c.in.empty() && c.in[0] == 'G') {
                    c.in.clear();
                    c.id = 2;
                    loop.send(c, replies::int32(LargestMessage));
                } else if (c.id == 2 && !c.in.empty() && c.in[0] == 'g') {
                    c.in.clear();
                    c.id = 3;
                }
            } else if (kind == NonReader && replies::loginReplyCount(c.in) >= 0) {
                c.in.clear();
                loop.send(c, "R" + line + "Gg");
                loop.stopReading(c);
            } else {
                c.in.clear();
            }
        };
        hostile.push_back(l);
    }
    // Closed links are gone from the loop: each remembers its own end here.
    int closedHostile = 0;
    std::vector<char> gone(hostile.size(), 0);
    for (std::size_t i = 0; i < hostile.size(); ++i)
        hostile[i]->onClosed = [&closedHostile, &gone, i](Link&) {
            ++closedHostile;
            gone[i] = 1;
        };

    // Let the hostile links settle in, then the normal clients come.
    const double t0 = nowSeconds();
    loop.run([] { return false; }, t0 + 3);
    std::vector<double> loginMs;
    int acked = 0, finished = 0;
    for (int i = 0; i < NormalClients; ++i) {
        const std::string self = addressOf("normal", i);
        Link* l = loop.open(loopbackAddress(2, i * 50).c_str()); // one user an address
        if (!l) {
            ++finished;
            continue;
        }
        l->onConnected = [&loop, self](Link& c) {
            c.mark = nowSeconds();
            loop.send(c, "L" + self);
        };
        l->onData = [&, self](Link& c) {
            const int count = replies::loginReplyCount(c.in);
            if (count == -1) return;
            c.in.clear();
            if (count < 0) {
                ++finished;
                c.onData = nullptr;
                c.onClosed = nullptr;
                return;
            }
            loginMs.push_back((nowSeconds() - c.mark) * 1000);
            upload(loop, c, self, body, [&](Link& u, bool ok) {
                ++finished;
                acked += ok ? 1 : 0;
                u.onData = nullptr;
                u.onClosed = nullptr;
            });
        };
        l->onClosed = [&finished](Link&) { ++finished; };
    }
    // The tricklers send a byte a second; the garbage senders 4 KB.
    const double end = nowSeconds() + HostileSeconds;
    const double normalDeadline = nowSeconds() + 60;
    while (nowSeconds() < end || (finished < NormalClients && nowSeconds() < normalDeadline)) {
        loop.run([] { return false; }, nowSeconds() + 1);
        for (std::size_t i = 0; i < hostile.size(); ++i) {
            Link* l = hostile[i];
            if (gone[i]) continue;
            if (l->step == Trickler && l->id == 3) loop.send(*l, "x");
            if (l->step == Garbage) loop.send(*l, std::string(4096, '\xff'));
        }
    }
    row(fmt("server under %.0f hostile links: %.0f normal logins, p99 (ms)", HostileLinks,
            static_cast<double>(loginMs.size())),
        fmt("%.0f", percentile(loginMs, 0.99)), "< 500 ms",
        percentile(loginMs, 0.99) >= 0 && percentile(loginMs, 0.99) < 500 &&
            int(loginMs.size()) == NormalClients);
    row(fmt("server under %.0f hostile links: normal 165 KB sends acknowledged (of %.0f)",
            HostileLinks, NormalClients),
        std::to_string(acked), "all", acked == NormalClients);
    row("server under hostile links: peak resident memory (MiB)",
        fmt("%.1f", static_cast<double>(statusKiB("VmHWM:")) / 1024), "< 200 MiB",
        statusKiB("VmHWM:") < 200 * 1024);
    row(fmt("server under hostile links: hostile links dropped within %.0f s", HostileSeconds),
        fmt("%.0f of %.0f", closedHostile + lostAtOnce, HostileLinks), "reported", !line.empty());
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s PORT SERVER_PID\n", argv[0]);
        return 2;
    }
    g_port = static_cast<uint16_t>(std::atoi(argv[1]));
    g_pid = std::atoi(argv[2]);
    std::string body(MessageBytes, '\0');
    for (int i = 0; i < MessageBytes; ++i)
        body[static_cast<std::size_t>(i)] = static_cast<char>(i * 131 % 256);
    const std::string phases = argc > 3 ? argv[3] : "ilu";
    if (argc > 4) g_label = argv[4];
    if (phases.find('i') != std::string::npos) idlePhase(body);
    if (phases.find('l') != std::string::npos) loginPhase();
    if (phases.find('u') != std::string::npos) uploadPhase(body);
    if (phases.find('h') != std::string::npos) hostilePhase(body);
    if (phases.find('t') != std::string::npos) manyPhase(body);
    return 0;
}
