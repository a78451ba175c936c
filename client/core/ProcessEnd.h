#pragma once
// How a program that has used the sound stack ends, once its own objects
// are gone: without the libraries' teardown at exit.

// Writes what is buffered for the standard streams and ends the process
// with the given status. Call it with every window, link and file closed.
[[noreturn]] void endProcess(int status);
