// Opening a file for writing without following symbolic links, so that a link planted in a
// folder of ours (a file's name, or a folder on the way) never leads a write out of it.
#pragma once
#include <string>

// Opens linuxPath with flags (O_WRONLY or O_RDWR, O_CREAT, O_EXCL, O_NONBLOCK ...; O_NOFOLLOW
// and O_CLOEXEC are added) and mode, never through a symbolic link:
// - the file itself may not be a link: ELOOP, also where O_EXCL meets one (dangling or not);
// - below FilesRoot() (where every drive path maps), the file's folder must resolve to a
//   place below the root: a link on the way that leads out of it gives ELOOP. The folders are
//   then opened one by one from the root without following links, so a link swapped in
//   between the look and the open is refused as well;
// - elsewhere (a Linux path the caller chose) the folders are taken as they are.
// Returns the descriptor, or -1 with errno set. Any thread.
int FileOpenNoFollow(const std::string& linuxPath, int flags, unsigned mode);
