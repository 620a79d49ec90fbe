// Files and folders under the fixed Windows paths the control has always used. A path with a
// drive letter maps into KV2_ROOT: "c:\tmp\webcam\5cam1.jpg" becomes
// $KV2_ROOT/c/tmp/webcam/5cam1.jpg. Other paths are used as they are.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

// The folder drive letters map into: $KV2_ROOT, else ${XDG_DATA_HOME:-$HOME/.local/share}/vistrel.
std::string FilesRoot();
// The Linux path for a Windows-style or Linux path. Can't fail.
std::string MapPath(const char* path);
// The folders and name of a drive path ("c:\\a\\..\\b" gives {"b"}): after the drive, split at
// '\\' and '/', "." dropped, ".." taking back the part before it and stopping at the drive.
// Can't fail.
std::vector<std::string> DrivePathParts(const std::string& path);
// fopen of the mapped path; null on failure, with errno set. A mode that writes ("w", "w+")
// opens as FileOpenNoFollow does: never through a symbolic link (ELOOP).
FILE* FileOpen(const char* path, const char* mode);
// Creates one folder (not its parents). True when it was made or already exists.
bool CreateDirectoryA(const char* path);
bool FileExists(const char* path);
// True when path maps to an absolute path that names an existing regular file (symbolic links
// followed). Anything else, a URL or an option among them, is false. Can't fail.
bool FileIsRegularAbsolute(const char* path);
bool DeleteFileA(const char* path);
// Free bytes for an unprivileged user on the file system holding path; 0 when unknown.
uint64_t DiskFreeBytes(const char* path);
// Starts a program with an argument list (never through a shell) and does not wait for it.
// Returns true when the program was started.
bool LaunchProgram(const std::vector<std::string>& arguments);
