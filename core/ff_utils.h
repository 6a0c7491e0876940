// Small helpers shared by the engine, the prober and the player.
#pragma once

#include <cstdint>
#include <string>

// "hh:mm:ss.mmm" for a time in microseconds (hours not wrapped), "N/A" for AV_NOPTS_VALUE.
std::string DurationText(int64_t ATime_us);

// The folder of the running executable, with a trailing "/".
std::string ApplicationFolder();

// The calling thread's system thread id.
uint32_t CurrentThreadID();

// Every task keeps its input and output open from its creation to its end, so a long list of
// files needs more descriptors than the usual soft limit: raise it to the hard limit.
void RaiseOpenFileLimit();

// Processor cores this process may run on (its affinity), at least 1.
int SystemCoreCount();

// SVT-AV1 writes its banner and settings to the standard error unless the environment says
// otherwise, where the program's log cannot hold them: keep it to its errors, unless the user
// set a level of their own. Call before any thread starts, as it changes the environment.
void QuietEncoderLibraries();

// The name an output is written under until it is whole: "<final name>.part" in its folder.
std::string PartFileName(const std::string &AOutputFile);

// Output naming when a name is taken: APath with "_" + AN before its extension ("a/b.mp4", 2
// -> "a/b_2.mp4"). Only the last path element's extension counts, and a dot that begins the
// name marks a hidden file, not an extension.
std::string NumberedFileName(const std::string &APath, int AN);

// Opens and locks (flock, exclusive) the file AName in the folder ADirFd, with the access
// mode AAccess (O_RDONLY, O_RDWR), when nobody else holds it: how a ".part" left by a run that is
// gone is told from one that another run is still writing. Answers the descriptor, which keeps
// the lock; or -ENOENT (no such file), -ELOOP (a link, never followed), -EINVAL (no regular
// file), -EBUSY (held by its writer), -ESTALE (renamed or removed while being locked), -errno.
// The descriptor is non-blocking; ADirFd may be AT_FDCWD.
int LockUnheldFile(int ADirFd, const char *AName, int AAccess);

// A hidden name for a file being made beside AName (a name, no folder) that no other writer
// uses: this process, a counter and random bits, so that copies of the program and threads
// never meet.
std::string HiddenTempName(const std::string &AName);
