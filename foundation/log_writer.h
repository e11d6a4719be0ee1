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
// A file takes at most kLogFileDailyLimitBytes in a day: texts from outside (a
// page's calls, a server's answers) must not fill the candidate's disk. The
// entry that would pass the limit is replaced by one entry saying so, and the
// file takes nothing more that day; the next day's file starts afresh. A single
// message longer than kLogEntryLimitBytes is cut (LogExcerpt).

inline constexpr size_t kLogFileDailyLimitBytes = 16 * 1024 * 1024;
inline constexpr size_t kLogEntryLimitBytes = 256 * 1024;

// A null log name writes nothing; a file that cannot be opened loses the entry.
void WriteLog(const wchar_t* logName, const std::string& message);

// Forwards a media-library log line to "ffmpeglog.txt" with its level.
// The context is ignored; a null format writes nothing.
void WriteFfmpegLog(void* context, int level, const char* format, va_list args);

// The text as it is when it has at most limitBytes bytes; otherwise its first
// bytes (never half a UTF-8 character) up to limitBytes, then "…(N bytes)"
// with the whole length. For what a log line takes of a text from outside.
std::string LogExcerpt(const std::string& text, size_t limitBytes);
