#pragma once
// Loads the sound stack module. The client's first paint must not wait for
// Qt Multimedia and the sound server's libraries, so the window asks for a
// preload once it is on the screen, and the first sound asks for the stack
// itself: a sound asked for earlier, or while the preload is still under
// way, waits for the load (in the dynamic loader, a few tens of
// milliseconds) and then plays whole.

class SoundStack;

namespace sound {

// The stack, loaded now if no preload has done so; null when the module
// cannot be loaded (the sounds then fail as with no device). Main thread
// only.
SoundStack* stack();

// Starts loading the module's libraries on a worker thread and returns at
// once; a later stack() then finds them mapped. Does nothing once begun.
void preload();

// Whether stack() has been set up (for tests and measurements).
bool isReady();

} // namespace sound
