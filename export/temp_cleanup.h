// Named temporary output files, and their removal when the program is
// interrupted. AtomicFile needs them only where the file system has no
// unnamed temporary files; there it writes into ".korvel-PID-XXXXXX" beside
// the target and registers that name here, so that SIGINT, SIGTERM and
// SIGHUP remove it before the signal ends the program.
#pragma once

#include <string>

namespace korvel {

// Installs the handlers that remove the registered temporary files on
// SIGINT, SIGTERM and SIGHUP and then let the signal end the program as it
// would have (the exit status still says which signal). A signal whose action
// is not the default is left alone: one that is ignored (SIGHUP under nohup,
// SIGINT of a background job) or one another part of the program handles. So
// call it at start-up, after any handler of the program's own. Calling it
// again is harmless.
void InstallTemporaryFileCleanup();

// Ends the program by `signal_number` with its default action, so that the
// parent sees how it ended; safe in a signal handler.
[[noreturn]] void DieOfSignal(int signal_number);

namespace temp_files {

// A new name ".korvel-PID-XXXXXX" (this process's id, a random tail).
std::string NewName();

// Makes the file `name` in the folder `dir` one the handlers remove. Returns
// the slot to give Unregister, or -1 when the table is full (then that file
// stays behind on a signal). Register before the file is made, unregister
// after it is gone or renamed: a handler in between finds nothing to remove.
int Register(int dir, const std::string& name);
void Unregister(int slot);

// Removes from the folder `dir` the temporary files of the name above whose
// process no longer runs (a program killed by SIGKILL or a power loss). Only
// files of this user untouched for ten minutes, since a process id says
// nothing about a writer on another machine sharing the folder.
void RemoveStale(int dir);

// For tests: write as on a file system without unnamed temporary files.
void ForceNamed(bool force);
bool NamedForced();

}  // namespace temp_files
}  // namespace korvel
