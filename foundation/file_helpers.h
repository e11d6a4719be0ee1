#pragma once

#include <string>

// Program folder: the folder of the running executable with a trailing "/".
// In a build with test seams, QSEXAM_PROGRAM_DIR, when set, takes its place
// (tests and the demo point it at a folder holding config.ini, security.ini
// and conf_ini/); the build for installation has no such seam.
std::wstring GetExeFolder();

// Data folder with a trailing "/": $QSEXAM_DATA_DIR when set, else
// $XDG_DATA_HOME/QSWebExamSystem/ (default ~/.local/share/QSWebExamSystem/).
// Every call creates it when it is missing and keeps it the user's alone
// (mode 0700; a folder of the user's that is open to others is narrowed).
std::wstring GetDataFolder();

// The data folder followed by "log/"; not created by this call.
std::wstring GetLogFolder();

// Creates every folder named by the path up to each "/" ("\" counts as "/"),
// so a last component without a trailing separator is not created. New
// folders are the user's alone (mode 0700). Failures are ignored.
void CreateDirectoryTree(const std::wstring& path);

// False for an empty path; otherwise whether the path exists.
bool PathExists(const std::wstring& path);

// True when the file exists, can be opened for reading and holds at least one byte.
bool FileHasContent(const std::string& path);

// Deletes everything inside the folder, emptying sub-folders; with
// removeFolder set the folder itself goes too. A symbolic link inside is
// removed as a link and its target is never touched; failures are ignored.
void DeleteFolderContents(const std::wstring& folder, bool removeFolder);
