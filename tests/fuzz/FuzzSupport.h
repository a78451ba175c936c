#pragma once
// Shared by the fuzz programs: the application object, bounded event runs
// and the reading of a fuzz input as a sequence of arrivals.

#include <QByteArray>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace fuzz {

// Makes the application object once per process: widgets drawn offscreen,
// no sound server (a fuzzed wave file is never played for seconds).
void initGui(int* argc, char*** argv);
void initCore(int* argc, char*** argv);

// Where scratch files go: memory when /dev/shm is there, so the files'
// syncs cost nothing.
QString scratchBase();

// Lets pending events run for a few rounds (socket notifiers, queued socket
// events, zero-time timers).
void pump(int rounds = 4);
// Runs events until done() holds; false when the bound is reached first.
bool pumpUntil(const std::function<bool()>& done, int maxRounds = 4000);

// Deletes what was let go with deleteLater() while no event loop ran. The
// programs drive events with processEvents() from outside any loop, and Qt
// keeps such objects for a loop that never starts: without this every input
// leaves its retired sockets behind, and each later event run walks past
// their pending deletions.
void deleteRetired();

// One step of a conversation: bytes arriving in one piece, or the link
// staying quiet (timers that wait for quiet may fire).
struct Step {
    bool quiet = false;
    QByteArray bytes;
};

// Header byte 0xFF is a quiet step; any other header is the length of an
// arrival whose bytes follow (cut short at the end of the input).
std::vector<Step> steps(const uint8_t* data, size_t size, size_t maxSteps = 256);

} // namespace fuzz
