#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

// Daily log files in the data folder's "log/" folder, one per log name and
// local calendar day ("20240131_exam_services.txt"). Every entry is a line
// feed, the line "时间:HH:MM:SS" and the message bytes. Line feeds are written
// as CR LF (a message ending in "\r\n" lands as CR CR LF), and the appends of
// the whole process are serialised by one lock so entries stay whole.
// Never log secrets (tokens, passwords, cookies, keystrokes) through it.
//
// A log name's entries of a day take at most kLogFileDailyLimitBytes: texts from outside (a
// page's calls, a server's answers, other programs' windows) must not fill the candidate's
// disk, nor must they silence a log for the rest of the day. A day's file that would pass half
// of it is moved aside whole ("20240131_exam_services.txt" becomes
// "20240131_exam_services.earlier.txt", replacing what an earlier move left there) and the
// file starts again with one entry saying so: the day's newest entries are always written, and
// the two files together stay within the limit. A single message longer than
// kLogEntryLimitBytes is cut (LogExcerpt); a field taken from outside the program (a name, an
// origin, a title) is cut to kLogFieldLimitBytes (LogField) before it is put into a line.

inline constexpr size_t kLogFileDailyLimitBytes = 16 * 1024 * 1024;
inline constexpr size_t kLogFilePartLimitBytes = kLogFileDailyLimitBytes / 2;
inline constexpr size_t kLogEntryLimitBytes = 256 * 1024;
inline constexpr size_t kLogFieldLimitBytes = 256;

// A null log name writes nothing; a file that cannot be opened loses the entry.
void WriteLog(const wchar_t* logName, const std::string& message);

// Forwards a media-library log line to "ffmpeglog.txt" with its level.
// The context is ignored; a null format writes nothing.
void WriteFfmpegLog(void* context, int level, const char* format, va_list args);

// The text as it is when it has at most limitBytes bytes; otherwise its first
// bytes (never half a UTF-8 character) up to limitBytes, then "…(N bytes)"
// with the whole length. For what a log line takes of a text from outside.
std::string LogExcerpt(const std::string& text, size_t limitBytes);

// LogExcerpt to kLogFieldLimitBytes: one field of a line taken from outside the program.
std::string LogField(const std::string& text);

// Where a day's file of the log name is moved when it is full (see above): the file name with
// ".earlier" before its extension.
std::wstring EarlierLogFileName(const std::wstring& fileName);
